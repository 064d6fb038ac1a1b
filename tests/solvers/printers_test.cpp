/*
 * Checks the exact text the solver printers hand to the log, entry by entry. Each test in the
 * Printers fixture captures the log, calls a printer with numbers passed by pointer and labels
 * passed with a length, and compares the entries. Unit 0 yields a single entry with the newline
 * inside, while other units yield the line and "\n" separately, as onUnit builds them. Many
 * expected widths come from a limit of 198 characters a line.
 */
#include "solvers/printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;
using Entries = std::vector<std::pair<int, std::string>>;

class Printers : public testsupport::FreshKernelState {};

int len(const std::string& s) { return static_cast<int>(s.size()); }

// The entries a warning-type line leaves at the log: the line, then "\n".
Entries onUnit(int unit, const std::vector<std::string>& lines) {
    Entries e;
    for (const std::string& l : lines) {
        e.emplace_back(unit, l);
        e.emplace_back(unit, "\n");
    }
    return e;
}

TEST_F(Printers, UnitZeroIsOneInformationLineOtherUnitsTheRawWriter) {
    CapturedLog log;
    solvers::printLine(0, "plain");
    EXPECT_EQ(log.entries, (Entries{{0, "plain\n"}}));
    log.entries.clear();
    solvers::printLine(2, "bad");
    solvers::printLine(1, "careful");
    // No warning or error header.
    EXPECT_EQ(log.entries, (Entries{{2, "bad"}, {2, "\n"}, {1, "careful"}, {1, "\n"}}));
    log.entries.clear();
    // The raw writer keeps 199 characters of a line, so 51 of these 250 are lost, yet "\n" still
    // follows as its own entry.
    const std::string longText(250, 'z');
    solvers::printLine(1, longText.c_str());
    EXPECT_EQ(log.entries, onUnit(1, {std::string(199, 'z')}));
}

TEST_F(Printers, LabelRule) {
    // The cut must come before the trim: the first 198 characters are 196 letters and two blanks,
    // and trimming then leaves 196. Trimming first would find no trailing blanks and leave both in
    // the line.
    const std::string longLabel = std::string(196, 'a') + "  " + std::string(52, 'b');
    // The explicit 9 keeps the NUL and "xyz" in the string; built from the literal alone it would
    // end at "abcde".
    const std::string withNul("abcde\0xyz", 9);
    struct Case {
        const char* name;
        std::string label;
        int length;
        std::string line;
    };
    const Case cases[] = {
        {"cut at 198, then trimmed", longLabel, len(longLabel), std::string(196, 'a')},
        {"length shorter than text", "abcdef", 3, "abc"},
        {"trailing blanks", "Result   ", 9, "Result"},
        {"all blanks keep one", "    ", 4, " "},
        {"length 0", "abc", 0, ""},
        {"stops at NUL", withNul, 9, "abcde"},
        {"inner blanks stay", " a b ", 5, " a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        solvers::printText(1, c.label.data(), c.length);
        EXPECT_EQ(log.entries, onUnit(1, {c.line}));
    }
}

TEST_F(Printers, ValuesFollowTheLabel) {
    CapturedLog log;
    const std::string cond = "Condition number = ";
    const double zero = 0.0, big = 123456789.0, tiny = 1e-20;
    // The label loses its trailing blank and the printer puts one back before the value, so the
    // output has a single blank after "=".
    solvers::printTextReal(1, cond.data(), &zero, len(cond));
    solvers::printTextReal(1, "v", &big, 1);
    solvers::printTextReal(1, "v", &tiny, 1);
    const std::string withNul("abcde\0xyz", 9);
    const int value = -42;
    solvers::printTextInt(2, withNul.data(), &value, 9);
    EXPECT_EQ(log.entries, (Entries{{1, "Condition number = 0"}, {1, "\n"},
                                    {1, "v 1.23457E+08"},        {1, "\n"},
                                    {1, "v 1E-20"},              {1, "\n"},
                                    {2, "abcde -42"},            {2, "\n"}}));
}

TEST_F(Printers, LabelLimitsLeaveRoomForTheValue) {
    CapturedLog log;
    // A real cuts the label at 178 characters and an integer at 183, even for one-digit values:
    // the lines end at 180 and 185, short of 198.
    const std::string label(250, 'x');
    const double one = 1.0;
    const int seven = 7;
    solvers::printTextReal(1, label.data(), &one, len(label));
    solvers::printTextInt(1, label.data(), &seven, len(label));
    EXPECT_EQ(log.entries,
              onUnit(1, {std::string(178, 'x') + " 1", std::string(183, 'x') + " 7"}));
}

TEST_F(Printers, RealWithSecondText) {
    CapturedLog log;
    const double v = 1.5;
    solvers::printTextRealText(1, "a = ", &v, " m   ", 4, 5);
    // The second text fills the line up to 198 characters.
    const std::string first(178, 'a'), second(30, 'b');
    // The label takes 178 characters and " 1.5" takes 4, which leaves 16 of the 30 b's before the
    // line reaches 198.
    solvers::printTextRealText(1, first.data(), &v, second.data(), len(first), len(second));
    EXPECT_EQ(log.entries,
              onUnit(1, {"a = 1.5 m", first + " 1.5" + std::string(16, 'b')}));
}

TEST_F(Printers, LogTwinsWriteInformationLines) {
    CapturedLog log;
    const double d = 2.5;
    const int i = 3;
    const double values[] = {1, 2};
    const int two = 2;
    solvers::logText("t  ", 3);
    solvers::logTextReal("r", &d, 1);
    solvers::logTextRealText("r", &d, "s", 1, 1);
    solvers::logTextInt("i", &i, 1);
    solvers::logTextVector("v", values, &two, 1);
    EXPECT_EQ(log.entries, (Entries{{0, "t\n"}, {0, "r 2.5\n"}, {0, "r 2.5s\n"}, {0, "i 3\n"},
                                    {0, "v{ 1, 2 }\n"}}));
}

TEST_F(Printers, VectorLines) {
    const double seven[] = {1, 2, 3, 4, 5, 6, 7};
    // With 170 letters, "{" makes 171 and each " n," adds 3, so the line reaches 180 after the
    // third value. The fourth is dropped, but the comma after 3 stays and " }" still closes the
    // line.
    const std::string label170(170, 'L');
    struct Case {
        const char* name;
        std::string label;
        int count;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"five a line", "x", 7, {"x{ 1, 2, 3, 4, 5,", "  6, 7 }"}},
        {"exactly five", "x", 5, {"x{ 1, 2, 3, 4, 5 }"}},
        {"empty label", "", 1, {"{ 1 }"}},
        {"no values", "x", 0, {"x{ }"}},
        {"negative count", "x", -4, {"x{ }"}},
        {"full at 180", label170, 4, {label170 + "{ 1, 2, 3, }"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        solvers::printTextVector(2, c.label.data(), seven, &c.count, len(c.label));
        EXPECT_EQ(log.entries, onUnit(2, c.lines));
    }
}

TEST_F(Printers, VectorWithALabelThatFillsTheLine) {
    CapturedLog log;
    // A label of 198 characters leaves no room even for the brace, so neither it nor the value
    // appears.
    const std::string label(198, 'L');
    const double v[] = {1};
    const int one = 1;
    solvers::printTextVector(1, label.data(), v, &one, len(label));
    EXPECT_EQ(log.entries, onUnit(1, {label}));
}

TEST_F(Printers, IndentedVector) {
    const double seven[] = {1, 2, 3, 4, 5, 6, 7};
    const int n = 7, one = 1;
    {
        CapturedLog log;
        solvers::printIndentedVector(1, "x", seven, &n, 1, 3);
        // The continuation line starts with the 3 blanks of indentation plus the usual 2, hence 5
        // before the 6.
        EXPECT_EQ(log.entries, onUnit(1, {"   x{ 1, 2, 3, 4, 5,", "     6, 7 }"}));
    }
    {
        // A negative indentation is a large unsigned one: 100 blanks, and the
        // label gets at most 98 characters.
        CapturedLog log;
        const std::string label(120, 'L');
        solvers::printIndentedVector(1, label.data(), seven, &one, len(label),
                                     static_cast<unsigned>(-1));
        EXPECT_EQ(log.entries, onUnit(1, {std::string(100, ' ') + std::string(98, 'L')}));
    }
}

TEST(CopyTrimmedText, CopiesByTheLabelRule) {
    struct Case {
        const char* name;
        std::string source;
        // Two bytes of the target are not available for text: length 5 holds "abc", and length 2
        // holds only the empty string. Length 0, tested after the loop, writes nothing.
        int targetLength;
        std::string copied;
    };
    const Case cases[] = {
        {"trimmed", "abc   ", 10, "abc"},
        {"target limits", "abcdef", 5, "abc"},
        {"blanks keep one", "   ", 10, " "},
        {"no room", "abc", 2, ""},
        {"one byte", "abc", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char target[16];
        // The '#' filling shows any byte written at index targetLength. The array must therefore
        // stay longer than the largest targetLength used, here 10.
        std::fill(std::begin(target), std::end(target), '#');
        const int n = solvers::copyTrimmedText(c.source.data(), len(c.source), target, c.targetLength);
        EXPECT_EQ(n, len(c.copied));
        EXPECT_EQ(std::string(target), c.copied);
        EXPECT_EQ(target[c.targetLength], '#');
    }
    char untouched = '#';
    EXPECT_EQ(solvers::copyTrimmedText("abc", 3, &untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST_F(Printers, NumbersFollowTheProcessLocale) {
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer, and the name is needed for the restore.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) {
        GTEST_FAIL() << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh creates it";
    }
    CapturedLog log;
    const double v = 1.5;
    const double values[] = {0.25, 2};
    const int two = 2;
    solvers::printTextReal(1, "x", &v, 1);
    solvers::printTextVector(1, "y", values, &two, 1);
    // Restored before the comparison, so the German decimal comma does not reach the tests that
    // follow.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(log.entries, onUnit(1, {"x 1,5", "y{ 0,25, 2 }"}));
}

}  // namespace
