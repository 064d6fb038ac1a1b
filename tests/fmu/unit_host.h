/*
 * Drives the unit's fmi2 functions from GoogleTest as an importing host would, but bound at link
 * time. A test usually starts from ready(), which makes the setup and initialization calls in the
 * order the interface demands, and then reads, writes or steps by value reference. What the unit
 * logs meanwhile is formatted and appended to one list shared by the process; SetUp empties it, so
 * the helpers that query it see the current test's messages. The unit's own state is global too,
 * and TearDown asks it for an instance still alive and frees that.
 */
#pragma once
// The unit as a host calls it, linked in: a recording logger and a
// temporary working folder (the unit writes its status files there).

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "fmu/export_layer.h"
#include "fmu/fmi2_types.h"
#include "fmu/model_guid.h"
#include "tests/support/kernel_fixture.h"

extern "C" {
// The type and the status kinds as the unit takes them: ints, so that a test
// can pass a value outside the enumeration.
fmi2Component fmi2Instantiate(fmi2String, int, fmi2String, fmi2String,
                              const fmi2CallbackFunctions*, fmi2Boolean, fmi2Boolean);
void fmi2FreeInstance(fmi2Component);
fmi2Status fmi2SetupExperiment(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean,
                               fmi2Real);
fmi2Status fmi2EnterInitializationMode(fmi2Component);
fmi2Status fmi2ExitInitializationMode(fmi2Component);
fmi2Status fmi2Terminate(fmi2Component);
fmi2Status fmi2Reset(fmi2Component);
fmi2Status fmi2SetDebugLogging(fmi2Component, fmi2Boolean, std::size_t, const fmi2String[]);
fmi2Status fmi2GetReal(fmi2Component, const fmi2ValueReference[], std::size_t, fmi2Real[]);
fmi2Status fmi2GetInteger(fmi2Component, const fmi2ValueReference[], std::size_t, fmi2Integer[]);
fmi2Status fmi2GetBoolean(fmi2Component, const fmi2ValueReference[], std::size_t, fmi2Boolean[]);
fmi2Status fmi2GetString(fmi2Component, const fmi2ValueReference[], std::size_t, fmi2String[]);
fmi2Status fmi2SetReal(fmi2Component, const fmi2ValueReference[], std::size_t, const fmi2Real[]);
fmi2Status fmi2SetInteger(fmi2Component, const fmi2ValueReference[], std::size_t,
                          const fmi2Integer[]);
fmi2Status fmi2SetBoolean(fmi2Component, const fmi2ValueReference[], std::size_t,
                          const fmi2Boolean[]);
fmi2Status fmi2SetString(fmi2Component, const fmi2ValueReference[], std::size_t,
                         const fmi2String[]);
fmi2Status fmi2DoStep(fmi2Component, fmi2Real, fmi2Real, fmi2Boolean);
fmi2Status fmi2GetBooleanStatus(fmi2Component, int, fmi2Boolean*);
fmi2Status fmi2GetDirectionalDerivative(fmi2Component, const fmi2ValueReference[], std::size_t,
                                        const fmi2ValueReference[], std::size_t, const fmi2Real[],
                                        fmi2Real[]);
fmi2Status fmi2SetRealInputDerivatives(fmi2Component, const fmi2ValueReference[], std::size_t,
                                       const fmi2Integer[], const fmi2Real[]);
fmi2Status fmi2CancelStep(fmi2Component);
fmi2Status fmi2FreeFMUstate(fmi2Component, fmi2FMUstate*);
fmi2Status fmi2GetStatus(fmi2Component, int, fmi2Status*);
fmi2Status fmi2GetRealStatus(fmi2Component, int, fmi2Real*);
fmi2Status fmi2GetIntegerStatus(fmi2Component, int, fmi2Integer*);
fmi2Status fmi2GetStringStatus(fmi2Component, int, fmi2String*);
}

namespace unittest {

// A reference is category * 2^24 + index: kI is 1 * 16777216 + 3, kY is 6 * 16777216 + 0, and
// kTime is category 15 with the largest 24-bit index, 0xFFFFFF.
inline constexpr fmi2ValueReference kF = 16777216, kE = 16777217, kL = 16777218, kI = 16777219;
inline constexpr fmi2ValueReference kY = 100663296, kTime = 268435455;
// y at the start values: F*L^3 / (3*E*I) = 300 * 250^3 / (3 * 3e9 * 4e-6) = 4.6875e9 / 36000.
inline constexpr double kDeflection = 130208.33333333333;

struct Logged {
    fmi2Status status;
    std::string text;
};

// The static sits in an inline function, so all source files of a program that include this header
// share one list.
inline std::vector<Logged>& logged() {
    static std::vector<Logged> entries;
    return entries;
}

inline void recordingLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status status, fmi2String,
                            fmi2String message, ...) {
    // A longer message is cut to 8191 characters and the terminating zero.
    char text[8192];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    logged().push_back({status, text});
}

// Gives an empty text both when nothing was logged and when the last message was empty.
inline std::string lastText() { return logged().empty() ? "" : logged().back().text; }
inline bool anyError() {
    // Warnings and discards count as well: whatever is not fmi2OK.
    for (const auto& e : logged())
        if (e.status != fmi2OK) return true;
    return false;
}

// A temporary working folder and the callbacks of a host.
class UnitTest : public ::testing::Test {
protected:
    void SetUp() override { logged().clear(); }
    fmi2Component instantiate(const char* name = "beam") {
        return fmi2Instantiate(name, fmi2CoSimulation, fmu::kModelGuid, "", &callbacks_, fmi2False,
                               fmi2False);
    }
    // Instantiated, set up from 0 to stopTime (none when negative), initialized.
    fmi2Component ready(double stopTime = 1.0) {
        fmi2Component c = instantiate();
        if (c == nullptr) return nullptr;
        // A negative stopTime turns the stop-time-defined flag off, so ready(-1) sets up a run
        // without an end. The checks are EXPECT because ASSERT cannot be used in a function that
        // returns a value; c is returned even if one of them fails.
        EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, stopTime >= 0, stopTime), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
        return c;
    }
    // After a call answered fmi2Error the instance takes a reset: back to
    // stepping from the start.
    static void again(fmi2Component c, double stopTime = 1.0) {
        EXPECT_EQ(fmi2Reset(c), fmi2OK);
        EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, stopTime >= 0, stopTime), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    }
    static double get(fmi2Component c, fmi2ValueReference vr) {
        // Stays -1 if the read fails without writing, so the caller never compares an
        // uninitialized number.
        double v = -1;
        EXPECT_EQ(fmi2GetReal(c, &vr, 1, &v), fmi2OK);
        return v;
    }
    // Hands the status back unchecked, unlike get(), so that a test can expect a refusal.
    static fmi2Status set(fmi2Component c, fmi2ValueReference vr, double v) {
        return fmi2SetReal(c, &vr, 1, &v);
    }
    static int state() { return fmu::exportLayerState().fmuState; }

    // Only the logger is given; the memory functions, stepFinished and the component environment
    // are null.
    fmi2CallbackFunctions callbacks_{&recordingLogger, nullptr, nullptr, nullptr, nullptr};
    // Destroyed after TearDown has run, so the folder still exists while fmi2FreeInstance writes
    // its status files.
    testsupport::TempDir dir_;
    // The error state is the process's: a test that fails half-way leaves
    // no instance to the next.
    void TearDown() override {
        // The pointer comes from the unit's own record, so an instance that a test made by calling
        // fmi2Instantiate directly is found too.
        if (fmi2Component c = fmu::exportLayerState().liveComponent; c != nullptr)
            fmi2FreeInstance(c);
    }
};

}  // namespace unittest
