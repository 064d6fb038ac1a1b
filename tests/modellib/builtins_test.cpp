/*
 * Checks built-in functions that a model calls: shape codes, packed fractions, smooth splices,
 * memory vectors, enumerations, strings, environment variables and scanning. The purely numeric
 * functions run as plain tests, while the rest use the pool fixture because some of them allocate
 * from the temporary string area. Calls meant to fail run as a model evaluation, which turns a
 * model error into a status and a text to compare.
 */
#include "modellib/builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "kernel/dsblock/model_errors.h"
#include "modellib/array_pools.h"
#include "modellib/builtin_adapters.h"
#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using testsupport::evaluate;
using testsupport::failedCondition;

using Builtins = arraytest::ArrayTest;

// A known name must match as a whole and in the same case. Other text gives 200 plus the integer
// it starts with, so "12ab" gives 212 and " -4x" gives 196, while "Box" and "boxes" have no
// leading number and stay at 200.
TEST(ShapeTypeCode, NamesAndNumbers) {
    const struct {
        const char* name;
        double code;
    } cases[] = {
        {"box", 101},   {"sphere", 102}, {"pipecylinder", 110}, {"tire", 112}, {"tyre", 112},
        {"Box", 200},   {"12ab", 212},   {"", 200},             {"3", 203},    {"shape", 200},
        {" -4x", 196},  {"boxes", 200},  {nullptr, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(shapeTypeCode(c.name), c.code);
    }
}

// The first three fractions take two decimal digits each and the last takes one, so 9949009 reads
// as 99, 49, 00, 9. Inputs outside 0 to 1 are clamped, and NaN counts as 0.
TEST(PackFractions, TruncatesAndClamps) {
    EXPECT_EQ(packFractions(1, 0.5, 0, 1), 9949009);
    EXPECT_EQ(packFractions(0.004, 2, -1, 0.04), 99000);
    EXPECT_EQ(packFractions(0.995, 0.994, 0.006, 0.95), 9998009);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(packFractions(nan, nan, nan, nan), 0);
}

TEST(SmoothSplice, WeightAndDerivatives) {
    EXPECT_DOUBLE_EQ(smoothSpliceWeight(0, 1), 0.5);
    EXPECT_EQ(smoothSpliceWeight(1, 1), 1);
    EXPECT_EQ(smoothSpliceWeight(-1, 1), 0);
    EXPECT_EQ(smoothSpliceWeight(0, 0), 0);  // a step at 0
    // Negating the width has the same effect as negating the position.
    EXPECT_EQ(smoothSpliceWeight(0.3, -1), smoothSpliceWeight(-0.3, 1));
    // The derivative against a central difference of the weight over time.
    const double x = 0.3, d = 0.7, dx = 1.3, dd = -0.4, h = 1e-6;
    const double numeric =
        (smoothSpliceWeight(x + h * dx, d + h * dd) - smoothSpliceWeight(x - h * dx, d - h * dd)) /
        (2 * h);
    EXPECT_NEAR(smoothSpliceWeightDer(x, d, dx, dd), numeric, 1e-7);
    EXPECT_EQ(smoothSpliceWeightDer(2, 1, 1, 0), 0);
    // The splice derivative: w*dpos + (1-w)*dneg + (pos-neg)*dw.
    const double w = smoothSpliceWeight(x, d);
    EXPECT_NEAR(smoothSpliceDer(5, 2, x, d, 0.5, 0.25, dx, dd),
                w * 0.5 + (1 - w) * 0.25 + 3 * smoothSpliceWeightDer(x, d, dx, dd), 1e-12);
    // A branch without weight adds nothing, even an infinite derivative.
    const double inf = std::numeric_limits<double>::infinity();
    // The weight is exactly 1 here and its derivative 0. Multiplying out 0 * inf would give NaN,
    // so the branch without weight has to be left out of the sum.
    EXPECT_EQ(smoothSpliceDer(5, 2, 2, 1, 0.5, inf, 1, 0), 0.5);
    EXPECT_EQ(smoothSpliceDer(5, 2, -2, 1, std::nan(""), 0.25, 1, 0), 0.25);
}

TEST_F(Builtins, MemoryVectorAndEnumeration) {
    double memory[2] = {4, 5};
    EXPECT_EQ(getMemory(memory, 2, 1), 4);
    // A zero first argument suppresses the write, yet the call returns 0 just as it does when it
    // stores.
    EXPECT_EQ(putMemory(0, memory, 1, 2, 9), 0);
    EXPECT_EQ(memory[0], 4);
    EXPECT_EQ(putMemory(1, memory, 1, 2, 9), 0);
    EXPECT_EQ(memory[0], 9);
    EXPECT_EQ(evaluate([&] { getMemory(memory, 1, 1); }).error,
              "Memory argument to getMemory must be a vector.");
    EXPECT_EQ(evaluate([&] { putMemory(1, memory, 1, 1, 0); }).error,
              "Memory argument to putMemory must be a vector.");
    EXPECT_EQ(memory[0], 9);

    EXPECT_EQ(integerToEnumeration(3, 3, "m"), 3);
    for (int bad : {0, 4}) {
        SCOPED_TRACE(bad);
        const auto outcome = evaluate([&] { integerToEnumeration(bad, 3, "Not a color."); });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error,
                  failedCondition("Not a color.", "toConvert >= 1 && toConvert <= maxEnumValue"));
    }
}

TEST_F(Builtins, AllocateStringFromTheTemporaryArea) {
    char* s = ModelicaAllocateString(3);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(getStringMark(), s + 4);
    std::strcpy(s, "abc");  // n + 1 bytes are there

    // s is the area's start. With r bytes left, r - 2 characters (r - 1
    // bytes) is the largest request that fits.
    const std::ptrdiff_t room = kSimpleStringSize - (getStringMark() - s);
    char* mark = getStringMark();
    // The limit check is strict: r - 1 characters plus the terminator would put the new mark
    // exactly on the end of the area, which is already refused.
    EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(static_cast<std::size_t>(room - 1)), nullptr);
    EXPECT_EQ(getStringMark(), mark);  // nothing moved
    char* fits = ModelicaAllocateStringWithErrorReturn(static_cast<std::size_t>(room - 2));
    ASSERT_NE(fits, nullptr);
    EXPECT_STREQ(fits, "");
    // One byte is left now. Even an empty string needs a terminator, and the mark would then reach
    // the end.
    EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(0), nullptr);
    // Adding 1 to this length wraps to 0, so a bare sum would seem to fit.
    EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(static_cast<std::size_t>(-1)), nullptr);

    const auto outcome = evaluate([] { ModelicaAllocateString(0); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error,
              failedCondition("Room to allocate string", "stringmark+len+1<Endsimplestring"));
    resetTemporaryPools();
    // The area is empty again, so the size alone must cause the failure. The low 32 bits of this
    // length are zero, so narrowing it to 32 bits would make it look like a request for 0.
    EXPECT_EQ(evaluate([] { ModelicaAllocateString(std::size_t{1} << 40); }).status, 1);
}

TEST_F(Builtins, GetenvRunsOnTheFunctionStack) {
    ASSERT_EQ(setenv("MARVEK_TEST_PATH", "a\\b\\c", 1), 0);
    EnvironmentRecord r = getenvRecord("MARVEK_TEST_PATH", 1);
    EXPECT_STREQ(r.content, "a/b/c");
    EXPECT_EQ(r.exist, 1);
    EXPECT_EQ(kernel::functionStack().top, nullptr);  // popped again
    r = getenvRecord("MARVEK_TEST_PATH", 2);
    EXPECT_STREQ(r.content, "a\\b\\c");
    unsetenv("MARVEK_TEST_PATH");
    r = getenvRecord("MARVEK_TEST_PATH", 1);
    EXPECT_STREQ(r.content, "");
    EXPECT_EQ(r.exist, 0);

    // An error inside the call names the function in the stack.
    ASSERT_EQ(setenv("MARVEK_TEST_PATH", std::string(kSimpleStringSize, 'x').c_str(), 1), 0);
    testsupport::CapturedLog log;
    EXPECT_EQ(kernel::runModelEvaluation([] { getenvRecord("MARVEK_TEST_PATH", 0); }), 1);
    // Removed before the assertions, since a fatal one returns at once and would leave the
    // variable set for later tests.
    unsetenv("MARVEK_TEST_PATH");
    ASSERT_GE(log.entries.size(), 4u);
    EXPECT_EQ(log.entries[1].second,
              "Not enough memory to allocate string for copying environment variable "
              "\"MARVEK_TEST_PATH\".\n");
    EXPECT_EQ(log.entries[2].second, "The stack of functions is:");
    EXPECT_EQ(log.entries[3].second, "ModelicaInternal_getenv");
}

// Positions count from 1, and nextIndex is the first character not consumed: in " 42," that is the
// comma at 4. An identifier cannot start with a digit, so the last scan consumes nothing and its
// index stays at 1.
TEST_F(Builtins, ScanRecordsCarryTheOutputs) {
    const IntegerScanRecord i = scanIntegerRecord(" 42,", 1, 0);
    EXPECT_EQ(i.nextIndex, 4);
    EXPECT_EQ(i.value, 42);
    const RealScanRecord r = scanRealRecord("x 2.5", 2, 0);
    EXPECT_EQ(r.nextIndex, 6);
    EXPECT_EQ(r.value, 2.5);
    const StringScanRecord s = scanStringRecord("\"ab\"", 1);
    EXPECT_EQ(s.nextIndex, 5);
    EXPECT_STREQ(s.string, "ab");
    const IdentifierScanRecord id = scanIdentifierRecord("9a", 1);
    EXPECT_EQ(id.nextIndex, 1);
    EXPECT_STREQ(id.string, "");
}

}  // namespace
