// 20,000 random calls of the exports, null and out-of-range arguments
// included, each status checked against a model of the co-simulation state.
// Under the sanitizer build this is where a stray pointer or a leak shows.

#include <algorithm>
#include <cmath>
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
    fmi2Component live = nullptr;  // the one instance, or null
    fmi2Component stale = nullptr;  // the last one freed
    int state = 0;
    bool terminated = false;      // fmi2Terminate since the last reset
    bool stopUndefined = false;   // once set up without a stop time, for the instance's life
    double time = 0;              // the unit's time from the initialization on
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
bool writable(fmi2ValueReference vr) {
    const unsigned category = vr >> 24 & 0xF, index = vr & 0xFFFFFF;
    return category == 1 && index < 4;
}

// A reference the beam can read: its parameters (also as aliases), y and the time.
bool readable(fmi2ValueReference vr) {
    const unsigned category = vr >> 24 & 0xF, index = vr & 0xFFFFFF;
    return ((category == 1 || category == 14) && index < 4) || (category == 6 && index == 0) ||
           (category == 15 && index == 0xFFFFFF);
}
// The kernel's dummy state and its derivative: readable, though no host names them.
bool dummy(fmi2ValueReference vr) {
    const unsigned category = vr >> 24 & 0xF, index = vr & 0xFFFFFF;
    return (category == 2 || category == 3) && index == 0;
}

TEST_F(RandomCalls, StatusesFollowTheStateModel) {
    Model m;
    int calls = 0;
    int steps = 0, instances = 0;  // how far the walk got
    while (calls < 20000) {
        ++calls;
        const fmi2Component c = component(m);
        const bool live = c != nullptr && c == m.live;
        const bool table = m.live != nullptr;  // the table is filled while an instance lives
        const int kind = pick(12);
        SCOPED_TRACE(testing::Message() << "call " << calls << " kind " << kind << " state "
                                        << m.state << (live ? " live" : " not live"));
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
                    ++instances;
                    m.state = 0;
                    m.terminated = false;
                    m.stopUndefined = false;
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
                if (!table) {
                    EXPECT_EQ(s, fmi2Fatal);
                } else if (!live) {
                    EXPECT_EQ(s, fmi2Error);
                } else {
                    EXPECT_EQ(s, m.state == 0 ? fmi2OK : fmi2Error);
                    if (m.state == 0) {
                        m.state = 1;
                        m.stopUndefined = m.stopUndefined || !stopDefined;
                    }
                }
                break;
            }
            case 3: {  // enter
                const fmi2Status s = fmi2EnterInitializationMode(c);
                if (!table) {
                    EXPECT_EQ(s, fmi2Fatal);
                } else if (!live) {
                    EXPECT_EQ(s, fmi2Error);
                } else if (m.state != 1) {
                    EXPECT_EQ(s, fmi2Error);
                } else {
                    EXPECT_EQ(s, fmi2OK) << lastText();
                    m.state = 2;
                    m.time = 0;
                }
                break;
            }
            case 4: {  // exit
                const fmi2Status s = fmi2ExitInitializationMode(c);
                const bool ok = c == m.live && live && m.state == 2;
                EXPECT_EQ(s, ok ? fmi2OK : fmi2Error);
                if (ok) m.state = 3;
                break;
            }
            case 5: {  // step, now and then from a point the unit is not at
                const double sizes[] = {0.01, 0.1, 0, 1e-7, -0.1, kNaN, kInf, 2.0, 1e-300};
                const double h = sizes[pick(9)];
                const bool wrongPoint = pick(8) == 0;
                const double point = wrongPoint ? m.time + 0.5 : m.time;
                const fmi2Status s = fmi2DoStep(c, point, h, pick(2));
                const double end = m.time + h;
                const bool pastStop = !m.stopUndefined && end > kStop * (1 + 1e-9);
                if (!table) {
                    EXPECT_EQ(s, fmi2Fatal);
                } else if (!live || m.state != 3 || m.terminated || !std::isfinite(h) || h < 0 ||
                           wrongPoint || pastStop) {
                    EXPECT_EQ(s, fmi2Error);
                } else {
                    EXPECT_EQ(s, fmi2OK) << lastText();
                    m.time = m.stopUndefined ? end : std::min(end, kStop);
                    EXPECT_EQ(get(c, kTime), m.time);
                    ++steps;
                }
                break;
            }
            case 6: {  // reset or, less often (it ends the stepping), terminate
                const int which = pick(16);
                if (which > 4) break;
                const bool reset = which != 0;
                const fmi2Status s = reset ? fmi2Reset(c) : fmi2Terminate(c);
                EXPECT_EQ(s, live ? fmi2OK : fmi2Error);
                // A reset sends the run back to instantiation.
                if (live && reset) {
                    m.state = 0;
                    m.terminated = false;
                }
                if (live && !reset) m.terminated = true;
                break;
            }
            case 7: {  // reads
                const int n = pick(4);
                std::vector<fmi2ValueReference> refs(static_cast<std::size_t>(n));
                for (auto& r : refs) r = reference();
                std::vector<double> reals(refs.size());
                std::vector<int> ints(refs.size());
                std::vector<fmi2String> texts(refs.size());
                const bool nullArray = n > 0 && pick(8) == 0;
                fmi2Status s = fmi2OK;
                const int which = pick(4);  // 3: strings, of which the beam has none
                switch (which) {
                    case 0: s = fmi2GetReal(c, refs.data(), refs.size(), nullArray ? nullptr : reals.data()); break;
                    case 1: s = fmi2GetInteger(c, refs.data(), refs.size(), nullArray ? nullptr : ints.data()); break;
                    case 2: s = fmi2GetBoolean(c, refs.data(), refs.size(), nullArray ? nullptr : ints.data()); break;
                    default: s = fmi2GetString(c, refs.data(), refs.size(), nullArray ? nullptr : texts.data()); break;
                }
                bool known = true, unsure = false;
                for (const auto r : refs) {
                    known = known && readable(r) && which != 3;
                    unsure = unsure || dummy(r);
                }
                if (!table) {
                    EXPECT_EQ(s, fmi2Fatal);
                } else if (!unsure) {
                    EXPECT_EQ(s, live && !nullArray && m.state >= 2 && known ? fmi2OK : fmi2Error);
                }
                break;
            }
            case 8: {  // writes of positive values
                const fmi2ValueReference vr = reference();
                const double v = positive();
                const int iv = static_cast<int>(v);
                fmi2Status s = fmi2OK;
                switch (pick(3)) {
                    case 0: s = fmi2SetReal(c, &vr, 1, &v); break;
                    case 1: s = fmi2SetInteger(c, &vr, 1, &iv); break;
                    default: s = fmi2SetBoolean(c, &vr, 1, &iv); break;
                }
                if (!table) {
                    EXPECT_EQ(s, fmi2Fatal);
                } else {
                    EXPECT_EQ(s, live && writable(vr) && !m.terminated ? fmi2OK : fmi2Error)
                        << vr;
                }
                break;
            }
            case 9: {  // strings: the beam has none
                const fmi2ValueReference vr = reference();
                const fmi2String text = pick(2) == 0 ? "text" : nullptr;
                const fmi2Status s = fmi2SetString(c, &vr, 1, &text);
                EXPECT_EQ(s, table ? fmi2Error : fmi2Fatal);
                break;
            }
            case 10: {  // status queries and unsupported functions
                int value = 0;
                fmi2Status st = fmi2OK;
                // Kinds outside the enumeration as well.
                const int kinds[] = {fmi2DoStepStatus, fmi2PendingStatus, fmi2LastSuccessfulTime,
                                     fmi2Terminated, 4, 100, -1};
                const int k = kinds[pick(7)];
                const fmi2Status s = fmi2GetBooleanStatus(c, k, pick(6) == 0 ? nullptr : &value);
                if (s == fmi2OK) {
                    EXPECT_TRUE(live);
                    EXPECT_EQ(k, fmi2Terminated);
                    EXPECT_EQ(value, 0);
                }
                EXPECT_EQ(fmi2GetStatus(c, k, &st), fmi2Error);
                fmi2FMUstate fs = nullptr;
                EXPECT_EQ(fmi2GetFMUstate(c, &fs), fmi2Error);
                EXPECT_EQ(fmi2CancelStep(c), fmi2Error);
                break;
            }
            default: {  // debug logging
                const fmi2Status s = fmi2SetDebugLogging(c, pick(2), 0, nullptr);
                EXPECT_EQ(s, live ? fmi2OK : fmi2Error);
                break;
            }
        }
        if (m.live != nullptr) {
            ASSERT_EQ(state(), m.state);
        }
        logged().clear();
        if (HasFailure()) break;
    }
    if (m.live != nullptr) fmi2FreeInstance(m.live);
    EXPECT_TRUE(fmu::exportLayerState().liveComponents.empty());
    EXPECT_EQ(calls, 20000);
    // The walk reached every state, not only the refusals.
    EXPECT_GT(instances, 100);
    EXPECT_GT(steps, 150);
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
                        EXPECT_EQ(st, fmi2Error);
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
            ASSERT_EQ(fmu::exportLayerState().liveComponents.size(), 1u);
            logged().clear();
        }
        fmi2FreeInstance(c);
        ASSERT_TRUE(fmu::exportLayerState().liveComponents.empty());
        if (HasFailure()) break;
    }
    EXPECT_GT(okSteps, 200);  // the sessions got to stepping
}

}  // namespace
