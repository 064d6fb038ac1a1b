/*
 * Checks scanners that read one token from a text at a given position, counted from 1. Each
 * reports the position after the token and what it read; when no valid token is found, the
 * position comes back as it went in, with 0 or an empty string as the result. Numbers are tried
 * with signs, exponents, limits of range and length, and a locale with a decimal comma. The
 * helpers that skip blanks and count digits are tested directly at the end.
 */
#include "modellib/scanners.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/modellib/array_test_build.h"

namespace {

using namespace modellib;

using Scanners = arraytest::ArrayTest;

// next is the character after the token, or start again on failure. In "  -7 x" the blanks are
// characters 1 and 2 and the token is 3 and 4, so next is 5.
struct IntegerCase {
    const char* name;
    const char* text;
    int start;
    int unsignedNumber;
    int next;
    int value;
};

TEST_F(Scanners, Integers) {
    const IntegerCase cases[] = {
        {"plain", "12,", 1, 0, 3, 12},
        {"after blanks", "  -7 x", 1, 0, 5, -7},
        {"plus sign", "+5", 1, 0, 3, 5},
        {"a real is not an integer", "12.5", 1, 0, 1, 0},
        {"nor with an exponent", "3e2", 1, 0, 1, 0},
        {"unsigned refuses a sign", "-3", 1, 1, 1, 0},
        {"unsigned takes digits", "34", 1, 1, 3, 34},
        {"other unsigned values fail", "34", 1, 2, 1, 0},
        {"no digits", "x", 1, 0, 1, 0},
        {"lone sign", "- 3", 1, 0, 1, 0},
        {"largest int", "2147483647", 1, 0, 11, 2147483647},
        {"smallest int", "-2147483648", 1, 0, 12, -2147483647 - 1},
        {"beyond int", "99999999999", 1, 0, 1, 0},
        {"just beyond int", "2147483648", 1, 0, 1, 0},
        {"from the middle", "ab 12", 3, 0, 6, 12},
        {"at the terminating zero", "12", 3, 0, 3, 0},
        {"index 0", "12", 0, 0, 0, 0},
        {"index past the end", "12", 4, 0, 4, 0},
        {"negative index", "12", -5, 0, -5, 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -99, so an output that the scanner leaves unwritten fails the checks.
        int next = -99, value = -99;
        ModelicaStrings_scanInteger(c.text, c.start, c.unsignedNumber, &next, &value);
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(value, c.value);
    }
    // 99 characters of token are read, 100 are not.
    const std::string digits99 = "-" + std::string(97, '0') + "7";
    const std::string digits100 = "-" + std::string(98, '0') + "7";
    int next = 0, value = 0;
    ModelicaStrings_scanInteger(digits99.c_str(), 1, 0, &next, &value);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(next, 100);
    ModelicaStrings_scanInteger(digits100.c_str(), 1, 0, &next, &value);
    EXPECT_EQ(next, 1);
    ModelicaStrings_scanInteger(nullptr, 1, 0, &next, &value);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(value, 0);
}

struct RealCase {
    const char* name;
    const char* text;
    int unsignedNumber;
    int next;
    double value;
};

// Shared by two tests so that the same cases run under different locales. An exponent mark without
// digits fails the whole number: "1e" leaves next at 1 and does not settle for the 1 before the e.
void checkReals() {
    const RealCase cases[] = {
        {"point at the end", "1.", 0, 3, 1.0},
        {"point first", ".5", 0, 3, 0.5},
        {"exponent", "-3e10", 0, 6, -3e10},
        {"signed exponent", "2E-3;", 0, 5, 2e-3},
        {"blanks first", "\t 7.25 ", 0, 7, 7.25},
        {"exponent without digits", "1e", 0, 1, 0},
        {"exponent sign without digits", "1e+", 0, 1, 0},
        {"unsigned refuses plus", "+1", 1, 1, 0},
        {"signed allowed", "+1", 0, 3, 1},
        {"lone sign", "-", 0, 1, 0},
        {"lone point", ".", 0, 1, 0},
        {"comma is no point", "1,5", 0, 2, 1},
        {"nothing", "", 0, 1, 0},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        int next = -99;
        double value = -99;
        ModelicaStrings_scanReal(c.text, 1, c.unsignedNumber, &next, &value);
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(value, c.value);
    }
    int next = 0;
    double value = 1;
    ModelicaStrings_scanReal("1.5", 0, 0, &next, &value);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(value, 0);
    // Character 4 of "1.5" is its terminating zero, so 5 lies beyond the text and is returned
    // unchanged.
    ModelicaStrings_scanReal("1.5", 5, 0, &next, &value);
    EXPECT_EQ(next, 5);
    // The two leading characters and 98 zeros make 100, the same refused length as for integers.
    const std::string long100 = "1." + std::string(98, '0');
    ModelicaStrings_scanReal(long100.c_str(), 1, 0, &next, &value);
    EXPECT_EQ(next, 1);
}

TEST_F(Scanners, Reals) { checkReals(); }

TEST_F(Scanners, RealsIgnoreTheProcessLocale) {
    // A later setlocale call may overwrite the string returned here, so it is copied first.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8";
    // The checks inside are EXPECTs, which do not stop the test, so the locale is restored below
    // even when a case fails. Under the decimal comma "1,5" must still read as 1 with next 2.
    checkReals();
    std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(Scanners, IdentifiersAndStrings) {
    int next = 0;
    const char* s = nullptr;
    ModelicaStrings_scanIdentifier("  x1_b,", 1, &next, &s);
    EXPECT_EQ(next, 7);
    EXPECT_STREQ(s, "x1_b");
    ModelicaStrings_scanIdentifier("1x", 1, &next, &s);
    EXPECT_EQ(next, 1);
    EXPECT_STREQ(s, "");
    ModelicaStrings_scanIdentifier("ab", 3, &next, &s);
    EXPECT_EQ(next, 3);
    ModelicaStrings_scanIdentifier("ab", 9, &next, &s);
    EXPECT_EQ(next, 9);
    EXPECT_STREQ(s, "");

    const struct {
        const char* name;
        const char* text;
        int next;
        const char* content;
    } cases[] = {
        {"plain", " \"ab\" x", 6, "ab"},
        {"escaped quote kept", "\"a\\\"b\"", 7, "a\\\"b"},
        {"empty pair", "\"\"", 1, ""},
        {"no closing quote", "\"abc", 1, ""},
        {"no opening quote", "abc\"", 1, ""},
    };
    // The backslash of an escaped quote stays in the content. An empty pair of quotes gives the
    // same result as a missing string: next stays 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelicaStrings_scanString(c.text, 1, &next, &s);
        EXPECT_EQ(next, c.next);
        EXPECT_STREQ(s, c.content);
    }
    ModelicaStrings_scanString(nullptr, 1, &next, &s);
    EXPECT_EQ(next, 1);
    EXPECT_STREQ(s, "");
}

TEST(ScannerHelpers, SkipAndCount) {
    // Blank, tab, newline and blank fill characters 1 to 4, which leaves x at 5.
    EXPECT_EQ(skipWhiteSpace(" \t\n x", 1), 5);
    EXPECT_EQ(skipWhiteSpace("   ", 1), 4);  // the terminating zero
    EXPECT_EQ(countDigits("a123b", 2), 3);
    EXPECT_EQ(countDigits("a123b", 1), 0);
}

}  // namespace
