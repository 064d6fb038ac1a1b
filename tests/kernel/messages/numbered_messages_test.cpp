/*
 * Checks the messages that callers select by number, and the listing, text-field and name-lookup
 * helpers around them. A number picks a stored format, which is filled from separate lists of
 * doubles, integers and texts and then sent on as an information, warning or error message. The
 * tests capture the log, let single() check the framing and compare the bare text. Scalars go in
 * by pointer and text lengths by value at the end, as Fortran compilers pass them, so texts may be
 * blank-padded and lack a NUL.
 */
#include "kernel/messages/numbered_messages.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/messages/messages.h"
#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::MessagePart;
using testsupport::CapturedLog;

// Both headers contain the program name that the fixture below sets, so the name has to change in
// all three places together.
const std::string kWarningHeader = "\n... Warning message from beam\n";
const std::string kErrorHeader = "\n... Error message from beam\n";

class NumberedMessages : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        state().output.programName = "beam";
    }
};

// What one message left in the log: its type and its text, with the header and
// line end checked to match the type.
struct Printed {
    // -1 is none of the message types, so a log without entries fails the type comparison.
    int type = -1;
    std::string text;
};

// Takes the log of exactly one message apart. Information is a single entry, while warnings and
// errors consist of header, text and line end. It returns a value, so it can use EXPECT but not
// ASSERT and has to leave by itself when entries are missing.
Printed single(const CapturedLog& log) {
    Printed p;
    if (log.entries.empty()) return p;
    p.type = log.entries[0].first;
    if (p.type == kernel::kInfo) {
        EXPECT_EQ(log.entries.size(), 1u);
        p.text = log.entries[0].second;
        return p;
    }
    EXPECT_EQ(log.entries.size(), 3u);
    // The check above does not stop the function, and reading entry 2 of a shorter list would be
    // out of bounds.
    if (log.entries.size() != 3u) return p;
    EXPECT_EQ(log.entries[0].second, p.type == kernel::kWarning ? kWarningHeader : kErrorHeader);
    EXPECT_EQ(log.entries[2].second, "\n");
    p.text = log.entries[1].second;
    return p;
}

// One row of the table test: what to pass to which entry point, and the type, text and return
// value expected from it.
struct EntryCase {
    const char* name;
    MessagePart part;
    int type;  // unused for the integrator part
    int number;
    std::vector<double> doubles;
    std::vector<int> ints;
    std::string texts;  // nTexts texts of textLength characters (or NUL-separated)
    int nTexts;
    // Zero marks texts that end with a NUL; any other length means fixed fields laid end to end.
    int textLength;
    int expectedType;
    std::string expected;
    // The rpderr rows expect 1 and the rows of the other three parts expect 0.
    int expectedReturn;
};

// Turns a row into a call of its entry point. The counts are copied into local ints because their
// addresses are passed, and an empty list goes in as a null pointer with a count of zero.
int callEntry(const EntryCase& c) {
    const int nd = static_cast<int>(c.doubles.size());
    const int ni = static_cast<int>(c.ints.size());
    const double* d = c.doubles.empty() ? nullptr : c.doubles.data();
    const int* i = c.ints.empty() ? nullptr : c.ints.data();
    switch (c.part) {
        // This entry takes no type and no texts; the message number alone decides between warning
        // and error.
        case MessagePart::kRpderr: return kernel::rpderr_(&c.number, d, &nd, i, &ni);
        case MessagePart::kDserrs:
            return kernel::dserrs_(&c.type, &c.number, d, &nd, i, &ni, c.texts.data(), &c.nTexts,
                                   c.textLength);
        case MessagePart::kDserru:
            return kernel::dserru_(&c.type, &c.number, d, &nd, i, &ni, c.texts.data(), &c.nTexts,
                                   c.textLength);
        case MessagePart::kDserrr:
            return kernel::dserrr_(&c.type, &c.number, d, &nd, i, &ni, c.texts.data(), &c.nTexts,
                                   c.textLength);
    }
    // Every listed part returns inside the switch, so this is reached only with a value outside
    // the four.
    return -1;
}

// The text expected for a number outside a part's range, with the number as the caller gave it.
std::string wrongNumber(int n) {
    return "No error text available (wrong error number " + std::to_string(n) + ").\n";
}

TEST_F(NumberedMessages, EntriesPrintTheirTextWithValuesTypeAndHeader) {
    using std::string_literals::operator""s;
    // Each list is used up in its own order: number 49 takes 0.25 for its first double, then
    // "TolRel", then the integer 3, and 1e-9 for its second double. Padded fields lose their
    // trailing blanks, so "Real    pvec    " with length 8 yields "Real" and "pvec", while leading
    // blanks stay. The rows just outside a range, such as 0 and 51 or 1000 and 1054, pin its
    // limits. Number 1012 lies inside its range, yet its stored text reports 12.
    const EntryCase cases[] = {
        {"rpderr 36 is a warning", MessagePart::kRpderr, 0, 36, {1.5, 2e-3}, {}, "", 0, 0,
         kernel::kWarning,
         "At time T (=1.500000e+00) next step size H (=2.000000e-03) too small\n(T + H = T on "
         "the next step). Solver will continue.",
         1},
        {"rpderr 35 placeholder text", MessagePart::kRpderr, 0, 35, {}, {}, "", 0, 0,
         kernel::kError, "Wrong error text (number 35)\n", 1},
        {"rpderr 4 two ints", MessagePart::kRpderr, 0, 4, {}, {120, 100}, "", 0, 0,
         kernel::kError,
         "Length needed for double precision work array DUM is 120,\nexceeds actual length = "
         "100.\n",
         1},
        {"rpderr 50 is a warning", MessagePart::kRpderr, 0, 50, {}, {7}, "", 0, 0,
         kernel::kWarning, "Above warning will be suppressed in the sequel, printed (7) times.\n",
         1},
        {"rpderr 51 out of range", MessagePart::kRpderr, 0, 51, {}, {}, "", 0, 0, kernel::kError,
         wrongNumber(51), 1},
        {"rpderr 0 out of range", MessagePart::kRpderr, 0, 0, {}, {3}, "", 0, 0, kernel::kError,
         wrongNumber(0), 1},
        {"dserrs 0 out of range", MessagePart::kDserrs, 2, 0, {}, {}, "", 0, 0, kernel::kError,
         wrongNumber(0), 0},
        {"dserrs 80 out of range as warning", MessagePart::kDserrs, 1, 80, {}, {5}, "", 0, 0,
         kernel::kWarning, wrongNumber(80), 0},
        {"dserrs 3 padded method name", MessagePart::kDserrs, 2, 3, {}, {1, 0, 1}, "DASSL   ", 1,
         8, kernel::kError,
         "DAE integration method DASSL not allowed for overdetermined\nDAE with actual setting "
         "of F3/F4/F5\n(F3 = 1, F4 = 0, F5 = 1).\n",
         0},
        {"dserrs 49 mixed lists in order", MessagePart::kDserrs, 1, 49, {0.25, 1e-9}, {3},
         "TolRel", 1, 0, kernel::kWarning,
         "At current time T = 2.500000e-01\nthe error tolerances are too stringent. The "
         "tolerances were\nincreased to appropriate values.\n(e.g. TolRel (3) = 1.000000e-09).\n",
         0},
        {"dserrs 74 names the value used", MessagePart::kDserrs, 1, 74, {}, {3}, "", 0, 0,
         kernel::kWarning,
         "Parameter \"shared\" (= 3) must be 0, 1 or 2. shared=1 assumed.\n(type of process "
         "communication, if grid = 5\n = 0: no communication (single process, no hardware "
         "clock)\n = 1: no communication (single process, hardware clock)\n = 2: shared memory "
         "(multiple processes, hardware clock)).\n",
         0},
        {"dserru 1038 two padded texts", MessagePart::kDserru, 2, 1038, {}, {7},
         "Real    pvec    ", 2, 8, kernel::kError,
         "Error in DSblock utility subroutine BLO3Rx:\nArgument NDIM (= 7) of Real parameter "
         "pvec is wrong.\nMust be in the range 1 <= NDIM <= 6.\nYou have to modify your blockB "
         "subroutine correspondingly.\n",
         0},
        {"dserru 1048 NUL-terminated texts", MessagePart::kDserru, 1, 1048, {}, {4}, "u1", 1, 0,
         kernel::kWarning,
         "Error in DSblock utility subroutine BLO3Sx:\nDefinition of signal \"u1\" is rejected "
         "since for this signal\ncategory already 4 elements defined, which is the maximum.\nYou "
         "have to modify your blockB subroutine correspondingly.\n",
         0},
        {"dserru 1012 fixed placeholder", MessagePart::kDserru, 2, 1012, {}, {}, "", 0, 0,
         kernel::kError, wrongNumber(12), 0},
        {"dserru 1000 out of range", MessagePart::kDserru, 2, 1000, {}, {}, "", 0, 0,
         kernel::kError, wrongNumber(1000), 0},
        {"dserru 1054 out of range", MessagePart::kDserru, 2, 1054, {}, {}, "", 0, 0,
         kernel::kError, wrongNumber(1054), 0},
        {"dserrr 7 information line", MessagePart::kDserrr, 0, 7, {}, {}, "   indented  ", 1, 13,
         kernel::kInfo, "   indented\n", 0},
        {"dserrr 1 storage", MessagePart::kDserrr, 2, 1, {}, {9}, "BLO3DD\0"s, 1, 0,
         kernel::kError, "Error in storage management (9 in BLO3DD).\n", 0},
        {"dserrr 8 out of range", MessagePart::kDserrr, 0, 8, {}, {}, "", 0, 0, kernel::kInfo,
         wrongNumber(8), 0},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, because single() expects the entries of one message only.
        CapturedLog log;
        EXPECT_EQ(callEntry(c), c.expectedReturn);
        const Printed p = single(log);
        EXPECT_EQ(p.type, c.expectedType);
        EXPECT_EQ(p.text, c.expected);
    }
}

TEST_F(NumberedMessages, TableHoldsEveryPartAtItsSlots) {
    // Slot 0 holds the fallback text that out-of-range numbers print.
    EXPECT_EQ(kernel::messageTableSlot(0), "No error text available (wrong error number %d).\n");
    EXPECT_EQ(kernel::messageTableSlot(51), "");
    EXPECT_EQ(kernel::messageTableSlot(kernel::kDserrsFirstSlot),
              kernel::messageTableSlot(kernel::kDserrrFirstSlot));
    // This format passes a text through unchanged, as the information line of dserrr 7 shows.
    EXPECT_EQ(kernel::messageTableSlot(193), "%s\n");
    // Outside the table, since the loop at the end allows slot 51 alone to be empty. The lookup
    // answers with an empty text there.
    EXPECT_EQ(kernel::messageTableSlot(194), "");
    EXPECT_EQ(kernel::numberedMessageText(MessagePart::kDserru, 1053),
              "Error in DSblock auxiliary subroutine BLOLUB:\nNo more logical unit numbers "
              "available\n(maximum number of unit numbers: %d).\n");
    EXPECT_EQ(kernel::numberedMessageText(MessagePart::kDserrs, 79),
              "Inline integration can only be combined with Euler.\n");
    // Texts that are shared by two numbers.
    EXPECT_EQ(kernel::numberedMessageText(MessagePart::kDserrs, 39),
              kernel::numberedMessageText(MessagePart::kRpderr, 39));
    EXPECT_EQ(kernel::numberedMessageText(MessagePart::kDserrs, 41),
              kernel::numberedMessageText(MessagePart::kDserrs, 61));
    // 52 has a text of its own (T and the method name), not a copy of 59.
    EXPECT_EQ(kernel::numberedMessageText(MessagePart::kDserrs, 52),
              "At time T = %e the output interval is too small for\nintegration method %s to "
              "work efficiently. Choose a larger\ncommunication interval to prevent this "
              "message.\nIntegration continues.\n");
    // Kept as stored: a leading blank, a blank before the line end.
    EXPECT_EQ(kernel::numberedMessageText(MessagePart::kDserru, 1008).substr(0, 9), " Error in");
    EXPECT_TRUE(kernel::numberedMessageText(MessagePart::kDserrs, 13).ends_with("= %d). \n"));
    // Every slot but the empty one holds a text.
    for (int s = 0; s < kernel::kMessageTableSlots; ++s) {
        // Compares both ways: a missing text elsewhere fails, and so does a text in slot 51, which
        // would hint at shifted slots.
        EXPECT_EQ(kernel::messageTableSlot(s).empty(), s == 51) << s;
    }
}

TEST_F(NumberedMessages, MissingValuesPrintZeroOrNothingInsteadOfReadingPastTheLists) {
    // One double for a text with two %e, no ints, one text for two %s.
    const double d[1] = {4.0};
    const int nd = 1, none = 0, one = 1, type = 2;
    {
        CapturedLog log;
        const int number = 5;
        // The integers and texts are null with a count of zero. Only the count tells the callee
        // that there is nothing to read.
        kernel::dserrs_(&type, &number, d, &nd, nullptr, &none, nullptr, &none, 0);
        // The second double is missing and prints as zero, in the same format as a real value.
        EXPECT_EQ(single(log).text,
                  "Final simulation time tEnd (=4.000000e+00) must be greater than or\nequal to "
                  "initial time t0 (=0.000000e+00).\n");
    }
    {
        CapturedLog log;
        const int number = 1040;
        // All eight characters are used and no NUL follows, so the length passed at the end is the
        // only limit.
        const char name[8] = {'R', 'e', 'a', 'l', ' ', ' ', ' ', ' '};
        kernel::dserru_(&type, &number, nullptr, &none, nullptr, &none, name, &one, 8);
        // The single text fills the first place. The second stays empty, which leaves two blanks
        // before "is", and the missing integer prints as 0.
        EXPECT_EQ(single(log).text,
                  "Error in DSblock utility subroutine BLO3Px/BLO3Rx:\nDefinition of Real "
                  "parameter  is rejected, since all\nrequired 0 parameters are already "
                  "defined.\nYou have to modify your blockB subroutine correspondingly.\n");
    }
    {
        // Null counts are empty lists.
        CapturedLog log;
        const int number = 2;
        const int ints[1] = {5};
        // The array does hold a 5, but with a null count it is treated as empty, and the text
        // shows 0.
        kernel::rpderr_(&number, nullptr, nullptr, ints, nullptr);
        EXPECT_EQ(single(log).text, "Number of equations NEQ (=0) <= 0.\n");
    }
}

TEST(MessageFormat, ExpansionEdgeCases) {
    const int ints[2] = {1, 2};
    const std::string_view texts[1] = {"ab"};
    // The doubles are left empty. The other lists are only viewed, so ints and texts must outlive
    // v.
    const kernel::MessageValues v{{}, ints, texts};
    // Only the known conversions are replaced: "%%" stays doubled, and "%x" and the lone percent
    // sign at the end are copied as they stand.
    EXPECT_EQ(kernel::expandMessageFormat("100%% %d%x %s|%", v), "100%% 1%x ab|%");
    // Two integers serve three places, and the third prints 0.
    EXPECT_EQ(kernel::expandMessageFormat("%d %d %d", v), "1 2 0");
    EXPECT_EQ(kernel::expandMessageFormat("%s%s.", v), "ab.");
    EXPECT_EQ(kernel::expandMessageFormat("", v), "");
    // The expansion never grows past 1999 characters, from the format or a value.
    EXPECT_EQ(kernel::expandMessageFormat(std::string(3000, 'x'), v).size(), 1999u);
    const std::string longText(2500, 'y');
    const std::string_view longTexts[1] = {longText};
    // "ab" and 1997 characters of the long text make 1999, so the final "c" no longer fits.
    const std::string out = kernel::expandMessageFormat("ab%sc", {{}, {}, longTexts});
    EXPECT_EQ(out.size(), 1999u);
    EXPECT_EQ(out.substr(0, 3), "aby");
}

// Numbered texts follow the process locale, unlike the kernel's "C"-locale conversions.
TEST(MessageFormat, DoublesFollowTheProcessLocale) {
    // Copied into a string at once, because a later setlocale call may overwrite the text behind
    // the returned pointer.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale changes nothing, so the test can be skipped here without restoring the
    // locale.
    if (std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    const double d[1] = {1.5};
    const std::string out = kernel::expandMessageFormat("T=%e", {d, {}, {}});
    // Restored before the check, so that the comma does not leak into later tests in this process.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(out, "T=1,500000e+00");
}

TEST_F(NumberedMessages, PaddedTextStopsAtNulAndDropsTrailingWhiteSpace) {
    CapturedLog log;
    const int type = 0, number = 7, one = 1;
    // The NUL ends the text after three characters although the length says eight.
    const char text[8] = {'D', 'A', 'S', '\0', 'x', 'x', 'x', 'x'};
    kernel::dserrr_(&type, &number, nullptr, nullptr, nullptr, nullptr, text, &one, 8);
    // There is no NUL here. The tab and blanks at the end are dropped, and the blank between the
    // letters stays.
    const char tabbed[6] = {'a', ' ', 'b', '\t', ' ', ' '};
    kernel::dserrr_(&type, &number, nullptr, nullptr, nullptr, nullptr, tabbed, &one, 6);
    // Type 0 is information, which is logged without header or separate line end, so two calls
    // make two entries.
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].second, "DAS\n");
    EXPECT_EQ(log.entries[1].second, "a b\n");
}

TEST_F(NumberedMessages, WrappersReportWithLevelPlusOne) {
    const int ints[1] = {2};
    const int ni = 1, none = 0, one = 1;
    // Levels start at 0 for a warning and types at 1, so the wrappers add one: level 0 gives
    // kWarning and level 1 gives kError.
    const int warn = 0, err = 1;
    {
        CapturedLog log;
        const int number = 15;
        // The 7 and the 1 at the end are the lengths of "nT <i1>" and " ", in the order of the
        // texts. The first text does not show up in the output; the message comes from the number
        // and the value 2.
        EXPECT_EQ(kernel::dserrsReport(&number, "nT <i1>", &warn, ints, &ni, nullptr, &none, " ",
                                       &one, 7, 1),
                  0);
        const Printed p = single(log);
        EXPECT_EQ(p.type, kernel::kWarning);
        EXPECT_EQ(p.text, "Parameter nT (= 2) must be greater than 0.\n");
    }
    {
        CapturedLog log;
        const int number = 1011;
        // The short form passes on no values, so the place of the name stays empty and two blanks
        // remain after "DSblock". The full form further down fills the same place with "beam".
        EXPECT_EQ(kernel::dserruShort(&number, "block <c1>", &err, 10), 0);
        const Printed p = single(log);
        EXPECT_EQ(p.type, kernel::kError);
        EXPECT_EQ(p.text, "DSblock  is not defined.\n");
    }
    {
        CapturedLog log;
        const int number = 20;
        kernel::dserrsShort(&number, "", &warn, 0);
        EXPECT_EQ(single(log).text, "Parameter Jac = 0, must be 0 or 1.\n");
    }
    {
        CapturedLog log;
        const int number = 1011;
        kernel::dserruReport(&number, "", &err, nullptr, &none, nullptr, &none, "beam    ", &one,
                             0, 8);
        EXPECT_EQ(single(log).text, "DSblock beam is not defined.\n");
    }
    // Both reporting functions have the same signature, so a pointer to either fits in the row and
    // one loop covers them.
    struct StorageCase {
        const char* text;
        int (*call)(const char*, int);
        std::string expected;
    } storage[] = {
        {"NOT ENOUGH", kernel::storageCharError, "Not enough character work space\n"},
        {"OUT OF RANGE", kernel::storageCharError,
         "Error in storage management: returned character\naddress is out of range.\n"},
        {"***** ILLEGAL LOCATION", kernel::storageLocationError,
         "Error in storage management: illegal memory location.\n"},
        {"***** EXCEEDED", kernel::storageLocationError,
         "Work space not large enough. Storage exceeded.\n"},
    };
    for (const auto& c : storage) {
        SCOPED_TRACE(c.text);
        CapturedLog log;
        // These texts end with a NUL and go in with length 0. The text is not printed; it selects
        // which storage message appears.
        EXPECT_EQ(c.call(c.text, 0), 0);
        const Printed p = single(log);
        EXPECT_EQ(p.type, kernel::kError);
        EXPECT_EQ(p.text, c.expected);
    }
    {
        CapturedLog log;
        const int code = -3;
        // The code is just a value to print and may be negative. The message number is chosen
        // inside the wrapper.
        kernel::dserrrStorage(&code, "ALLOC   ", 8);
        EXPECT_EQ(single(log).text, "Error in storage management (-3 in ALLOC).\n");
    }
}

TEST_F(NumberedMessages, ListingHelpersWriteEmptyLinesAndTextLines) {
    // The flag matters in mode 1, where 0 suppresses all output. Mode 3 writes only the empty
    // lines, mode 4 only the text, and mode 7 both, even with flag 0.
    struct Case {
        const char* name;
        int mode;
        int flag;
        std::string expected;
    } cases[] = {
        {"mode 1 flag 1", 1, 1, "\n\nline\n"},
        {"mode 1 flag 0", 1, 0, ""},
        {"mode 3", 3, 0, "\n\n"},
        {"mode 4", 4, 0, "line\n"},
        {"other mode", 7, 0, "\n\nline\n"},
    };
    const int two = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        // Starts at a value other than 0, so that the check shows the callee really wrote its
        // status.
        int status = 9;
        kernel::listingByMode(&c.mode, &two, "line    ", &status, &c.flag, 8);
        EXPECT_EQ(log.all(), c.expected);
        EXPECT_EQ(status, 0);
        for (const auto& e : log.entries) EXPECT_EQ(e.first, kernel::kInfo);
    }
    CapturedLog log;
    int status = 9;
    const int zero = 0, one = 1;
    // The first argument is the condition: with zero neither the empty lines nor the text appear,
    // so the expected log starts with the next call.
    kernel::linesThenTextIf(&zero, &two, "skipped", &status, 0);
    kernel::linesThenTextIf(&one, &one, "shown", &status, 0);
    kernel::emptyLines(&one, &status);
    kernel::listingLine("x ", &status, 2);
    // The count decides the wording: 2 reports that the signals are zero, 0 that there are none.
    kernel::printNoInput(&two, &status);
    kernel::printNoInput(&zero, &status);
    EXPECT_EQ(log.all(),
              "\nshown\n\nx\n... All U signals are zero.\n... No signal U defined\n");
}

TEST_F(NumberedMessages, WrappedTextBreaksAfterPunctuationWithContinuationIndent) {
    // Lines hold up to 80 characters. In the first row a break after the blank at position 71 is
    // preferred to a cut inside the y's, and indent 5 starts the next line in column 5, after four
    // blanks. A comma at position 3 is too near the start, so that row is cut at 80. Indent 0
    // turns wrapping off, and 300 characters are first cut to 255, which gives 80 + 80 + 80 + 15.
    struct Case {
        const char* name;
        int mode;
        int indent;
        std::string text;
        std::string expected;
    } cases[] = {
        {"break after the blank", 1, 5,
         std::string(70, 'x') + " " + std::string(20, 'y') + ", " + std::string(30, 'z'),
         std::string(70, 'x') + "\n    " + std::string(20, 'y') + ", " + std::string(30, 'z') +
             "\n"},
        {"no break character", 1, 1, std::string(100, 'a'),
         std::string(80, 'a') + "\n" + std::string(20, 'a') + "\n"},
        {"break too near the start", 1, 1, "ab," + std::string(97, 'c'),
         "ab," + std::string(77, 'c') + "\n" + std::string(20, 'c') + "\n"},
        {"short text", 1, 30, "Name:  value", "Name:  value\n"},
        {"only mode 1 prints", 2, 5, std::string(100, 'a'), ""},
        {"indent outside 1..80", 1, 0, std::string(100, 'a'), std::string(100, 'a') + "\n"},
        {"cut at 255", 1, 1, std::string(300, 'q'),
         std::string(80, 'q') + "\n" + std::string(80, 'q') + "\n" + std::string(80, 'q') + "\n" +
             std::string(15, 'q') + "\n"},
    };
    const int zero = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        int status = 9;
        // The length goes in separately at the end, so the callee does not depend on a closing
        // NUL.
        kernel::printWrapped(&c.mode, &zero, c.text.data(), &c.indent, &status,
                             static_cast<int>(c.text.size()));
        EXPECT_EQ(log.all(), c.expected);
        EXPECT_EQ(status, 0);
    }
    CapturedLog log;
    int s1 = 9, s2 = 9;
    const int one = 1, indent = 5;
    const std::string text = "short";
    // This form sets two status values and writes an empty line first. The text fits on one line,
    // so the indent has no effect.
    kernel::printWrappedModes(&one, text.data(), &indent, &s1, &s2, 5);
    EXPECT_EQ(log.all(), "\nshort\n");
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(s2, 0);
}

TEST(TextFields, IntToText) {
    // The number is left-aligned and the length counts only its characters: 42 in a field of five
    // gives "42   " and 2. If it does not fit, stars fill the field and the length is the field
    // width. INT_MIN needs eleven characters and has no positive counterpart in an int.
    struct Case {
        int value;
        int field;
        std::string text;
        int length;
    } cases[] = {
        {-123, 3, "***", 3}, {42, 5, "42   ", 2}, {12345, 5, "12345", 5},
        {-7, 2, "-7", 2},    {0, 1, "0", 1},      {INT_MIN, 11, "-2147483648", 11},
        {100, 2, "**", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The filler makes any character that the function leaves unwritten show up in the
        // comparison.
        std::string field(static_cast<std::size_t>(c.field), '#');
        int length = -1;
        kernel::intToText(&c.value, field.data(), &length, c.field);
        EXPECT_EQ(field, c.text);
        EXPECT_EQ(length, c.length);
    }
}

TEST(TextFields, SmallFieldHelpers) {
    int length = -1;
    kernel::trimmedLengthMin1("ab  ", &length, 4);
    EXPECT_EQ(length, 2);
    // An all-blank field still counts as length 1, not 0.
    kernel::trimmedLengthMin1("    ", &length, 4);
    EXPECT_EQ(length, 1);

    char name[8];
    const int on = 1, off = 0;
    kernel::nodeName(&on, name, &length, 8);
    // The field is blank-filled and carries no NUL, so the string has to be built with an explicit
    // length.
    EXPECT_EQ(std::string(name, 8), "++++    ");
    EXPECT_EQ(length, 4);
    // In a field of two the four plus signs are cut, and the length follows the field.
    kernel::nodeName(&on, name, &length, 2);
    EXPECT_EQ(std::string(name, 2), "++");
    EXPECT_EQ(length, 2);
    kernel::nodeName(&off, name, &length, 8);
    EXPECT_EQ(std::string(name, 8), "        ");
    // Switched off, the name is all blanks, and its length is again at least 1.
    EXPECT_EQ(length, 1);

    int lines = 0, columns = 0;
    kernel::screenSize(&lines, &columns);
    EXPECT_EQ(lines, 25);
    EXPECT_EQ(columns, 80);
}

// The fifteen method names, blank-padded to eight characters.
const char kMethods[] = "DEABM   LSODE1  LSODE2  LSODAR  DOPRI5  DOPRI8  GRK4T   DASSL   "
                        "ODASSL  MEXX    EULER   RKFIX2  RKFIX3  RKFIX4  IDASSL  ";

TEST(NameLookup, CodesAndIndices) {
    // Indices count from 1, and 0 means that no single name was found. "LSODE" begins both LSODE1
    // and LSODE2 and is therefore ambiguous, while "M" begins only MEXX and is enough. Only the
    // start of a name is compared, so "DASSL" does not clash with ODASSL or IDASSL. Trailing
    // blanks are ignored, but upper and lower case differ.
    struct Case {
        std::string name;
        int code;
        int index;
    } cases[] = {
        {"LSODE", kernel::kLookupAmbiguous, 0},  {"LSODAR", kernel::kLookupExact, 4},
        {"DOP", kernel::kLookupAmbiguous, 0},    {"GRK     ", kernel::kLookupAbbreviation, 7},
        {"DASSL", kernel::kLookupExact, 8},      {"IDASSL  ", kernel::kLookupExact, 15},
        {"XYZ", kernel::kLookupNone, 0},         {"lsodar", kernel::kLookupNone, 0},
        {"LSODE1234", kernel::kLookupNone, 0},   {"M", kernel::kLookupAbbreviation, 10},
    };
    const int count = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int code = -1, index = -1;
        // The two lengths are those of the name searched for and of one entry in the list, so the
        // names may differ in width.
        kernel::lookupName(c.name.data(), kMethods, &count, &code, &index,
                           static_cast<int>(c.name.size()), 8);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(index, c.index);
    }
}

TEST(NameLookup, SelectNameCopiesStepsOrRefuses) {
    // Mode 1 replaces an abbreviation by the full name, and mode 0 leaves the text but still
    // reports the index. Mode -1 steps to the following entry, from 8 to 9, and wraps from the
    // last, 15, to 1. A name that is unknown or ambiguous gives status 2 and index 0 and stays as
    // it was.
    struct Case {
        std::string name;
        int mode;
        std::string result;
        int index;
        int status;
    } cases[] = {
        {"GRK     ", 1, "GRK4T   ", 7, 0},  {"GRK     ", 0, "GRK     ", 7, 0},
        {"DASSL   ", -1, "ODASSL  ", 9, 0}, {"IDASSL  ", -1, "DEABM   ", 1, 0},
        {"LSODE   ", 1, "LSODE   ", 0, 2}, {"NONE    ", 1, "NONE    ", 0, 2},
    };
    const int count = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::to_string(c.mode));
        // A copy, because selectName writes its result over the name it was given, in the same
        // eight characters.
        std::string name = c.name;
        int index = -1, status = -1;
        kernel::selectName(name.data(), &c.mode, kMethods, &count, &index, &status, 8, 8);
        EXPECT_EQ(name, c.result);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(NumberedMessages, ErrorStateAndTraceTagLiveInTheRunState) {
    const int number = 12345, one = 1, zero = 0;
    EXPECT_EQ(kernel::setErrorState(&number, "AADSFD", 6), 1);
    int got = 0;
    // Filled with letters so that the check below proves the blanks were written; the name given
    // to setErrorState does not come back.
    char name[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(kernel::getErrorState(&one, &got, name, 6), 0);
    EXPECT_EQ(got, 12345);
    EXPECT_EQ(std::string(name, 6), "      ");
    kernel::getErrorState(&zero, &got, name, 6);
    EXPECT_EQ(got, 0);
    const int other = -99;
    EXPECT_EQ(kernel::setErrorNumber(&other), 1);
    EXPECT_EQ(state().numbered.errorState, -99);

    // The explicit length ends the tag after six characters although the literal goes on.
    EXPECT_EQ(kernel::traceRoutine("RPDOL2XYZ", 6), 0);
    EXPECT_STREQ(state().numbered.traceTag, "RPDOL2");
    kernel::traceRoutine("AADSFD");
    EXPECT_STREQ(state().numbered.traceTag, "AADSFD");
    // Without a length the text runs to its NUL, but the record keeps no more than eight
    // characters.
    kernel::traceRoutine("VERYLONGROUTINE");
    EXPECT_STREQ(state().numbered.traceTag, "VERYLONG");
    // A missing tag leaves an empty record.
    EXPECT_EQ(kernel::traceRoutine(nullptr, 0), 0);
    EXPECT_STREQ(state().numbered.traceTag, "");

    // Another instance keeps its own cell.
    auto otherState = std::make_unique<kernel::KernelState>();
    // The kernel now works on the second state, whose error number is still 0 while the fixture's
    // state holds -99.
    kernel::setCurrentKernelState(otherState.get());
    kernel::getErrorState(&one, &got, name, 6);
    EXPECT_EQ(got, 0);
    // The fixture's state has to be current again before otherState is destroyed at the end of the
    // test, or the kernel would be left with a pointer to freed memory.
    kernel::setCurrentKernelState(&state());
}

}  // namespace
