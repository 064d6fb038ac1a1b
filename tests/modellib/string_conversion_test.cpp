/*
 * Tests the texts that the conversions give for reals, integers and booleans, and the limits on
 * width, precision and result length. The rows of kCases run through checkAll twice, once
 * expecting a decimal point and once the comma of de_DE.UTF-8, so a row holds both expected texts.
 * Conversions run inside evaluate, which reports a failed model assertion as status 1 with an
 * error text, and the limit test compares that text with the condition it expects.
 */
#include "modellib/string_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using testsupport::evaluate;
using testsupport::failedCondition;

using StringConversion = arraytest::ArrayTest;

struct Case {
    const char* name;
    // Deferred, so that the conversion runs inside evaluate and not while the table is being
    // initialised.
    std::function<const char*()> convert;
    const char* expected;      // in the "C" locale
    const char* expectedComma; // under a locale with a decimal comma
};

// Digits of a real are significant digits: 3.14159 with 3 gives 3.14, and four blanks fill it to
// width 8. With 10.3e the value 1234.5 lies halfway between 1.234e+03 and 1.235e+03, and the text
// with the even last digit is expected.
const Case kCases[] = {
    {"real width 8, 3 digits", [] { return realToString(3.14159, 8, 3); }, "    3.14", "    3,14"},
    {"real left-justified", [] { return realToStringJustified(3.14159, 1, 8, 3); }, "3.14    ",
     "3,14    "},
    {"real default digits", [] { return realToStringDefault(2.0 / 3, 0, 0); }, "0.666667",
     "0,666667"},
    {"integer precision 3", [] { return integerToString(7, 0, 3); }, "007", "007"},
    {"integer left width", [] { return integerToStringJustified(-5, 1, 4); }, "-5  ", "-5  "},
    {"boolean right width 6", [] { return booleanToString(0, 0, 6); }, " false", " false"},
    {"boolean true", [] { return booleanToString(2, 1, 0); }, "true", "true"},
    {"negative width is left", [] { return realToString(1.5, -6, 3); }, "1.5   ", "1,5   "},
    {"width 39 passes", [] { return integerToStringJustified(1, 0, 39); },
     "                                      1", "                                      1"},
    {"format 10.3e", [] { return realToStringFormat(1234.5, "10.3e"); }, " 1.234e+03",
     " 1,234e+03"},
    {"format with flags", [] { return realToStringFormat(-2.5, "+08.2f"); }, "-0002.50",
     "-0002,50"},
};

void checkAll(bool comma) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto outcome = evaluate([&] {
            EXPECT_STREQ(c.convert(), comma ? c.expectedComma : c.expected);
        });
        // Without this check, a conversion that ended the evaluation before the comparison would
        // go unnoticed.
        EXPECT_EQ(outcome.status, 0);
    }
}

TEST_F(StringConversion, FormatsAsTheTable) { checkAll(false); }

TEST_F(StringConversion, FollowsTheProcessLocale) {
    // Copied at once, because a later setlocale call may overwrite the string returned here.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale unchanged, so the skip has nothing to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8";
    checkAll(true);
    std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(StringConversion, LimitsFailTheAssertion) {
    struct Limit {
        const char* name;
        std::function<void()> convert;
        const char* condition;
    };
    // Magnitude 40 is the first to fail, as 39 passes in kCases. The minimum int has no positive
    // counterpart, so negating it cannot yield its magnitude. The .98f row makes 1 + 1 + 98 = 100
    // characters, one more than fits.
    const Limit limits[] = {
        {"width 40", [] { realToString(1, 40, 3); }, "precision<40 && minwidth<40"},
        {"digits 40", [] { realToString(1, 3, 40); }, "precision<40 && minwidth<40"},
        // A negative width pads to its magnitude: it is limited as well.
        {"width -40", [] { integerToString(1, -40, 1); }, "precision<40 && minwidth<40"},
        {"width minimum int", [] { realToStringJustified(1, 0, -2147483647 - 1, 3); },
         "precision<40 && minwidth<40"},
        {"integer width 40", [] { integerToStringJustified(1, 0, 40); }, "minwidth<40"},
        {"boolean width -40", [] { booleanToString(1, 0, -40); }, "minwidth<40"},
        {"format result of 100", [] { realToStringFormat(1, ".98f"); }, "buf[99]=='\\0'"},
        {"format width beyond 99", [] { realToStringFormat(1, "999999999f"); }, "buf[99]=='\\0'"},
        {"format without double", [] { realToStringFormat(1, "d"); }, "buf[99]=='\\0'"},
        {"format taking a string", [] { realToStringFormat(1, "s"); }, "buf[99]=='\\0'"},
        {"format with a second conversion", [] { realToStringFormat(1, "f%s"); },
         "buf[99]=='\\0'"},
        {"format with a star width", [] { realToStringFormat(1, "*f"); }, "buf[99]=='\\0'"},
        {"format with a length modifier", [] { realToStringFormat(1, "Lf"); }, "buf[99]=='\\0'"},
        {"empty format", [] { realToStringFormat(1, ""); }, "buf[99]=='\\0'"},
        {"null format", [] { realToStringFormat(1, nullptr); }, "buf[99]=='\\0'"},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.name);
        const auto outcome = evaluate(l.convert);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, failedCondition("", l.condition));
    }
    // 99 characters still fit.
    EXPECT_EQ(evaluate([] { EXPECT_EQ(std::string(realToStringFormat(1, ".97f")).size(), 99u); })
                  .status,
              0);
    // Here the width makes the length, 91 blanks before 1.000000; above it was the precision, 1 +
    // 1 + 97.
    EXPECT_EQ(evaluate([] { EXPECT_EQ(std::string(realToStringFormat(1, "99f")).size(), 99u); })
                  .status,
              0);
}

}  // namespace
