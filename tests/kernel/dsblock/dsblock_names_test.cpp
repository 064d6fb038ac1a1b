/*
 * Checks the calls that look up the block name, list its subroutines, derive unique names and
 * print the block description. Character arguments travel as plain buffers with explicit lengths,
 * so results are blank-padded or cut rather than null-terminated. Error texts and the printed
 * description both arrive through a captured log. The description tests depend on order: settings
 * are reset, the description is stored, and only then is it printed.
 */
#include "kernel/dsblock/dsblock_names.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock_settings.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// Wraps a message body in the header the log is expected to carry. A body that ends in a newline
// keeps it, so the result then ends in two.
std::string error(const std::string& body) {
    return "\n... Error message from ?????\n" + body + "\n";
}

class DsblockNamesTest : public testsupport::FreshKernelState {};

TEST_F(DsblockNamesTest, IdentifierUsesBlankPaddedComparison) {
    CapturedLog log;
    // The 9 shows that success writes 0 to ierr instead of leaving it alone.
    int id = 0, ierr = 9;
    kernel::dsblockIdentifier("dsblock", &id, &ierr, 7);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(ierr, 0);
    // Clearing id makes the lookup of three blanks prove that it sets 1 itself.
    id = 0;
    kernel::dsblockIdentifier("   ", &id, &ierr, 3);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(log.entries.empty());

    // A failed lookup must leave id as it was, here 0.
    id = 0;
    kernel::dsblockIdentifier("dsblocks", &id, &ierr, 8);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(log.all(), error("DSblock dsblocks is not defined.\n"));
}

TEST_F(DsblockNamesTest, NameOfTheOneBlock) {
    CapturedLog log;
    char name[10];
    int id = 1, ierr = 9;
    kernel::dsblockName(&id, name, &ierr, 10);
    EXPECT_EQ(ierr, 0);
    // The buffer has no terminating null, so the string is built with its length: seven letters
    // plus three blanks fill ten places. With four places the name is cut to "dsbl" and, as the
    // log comparison further down shows, nothing is reported.
    EXPECT_EQ(std::string(name, 10), "dsblock   ");
    char shortName[4];
    kernel::dsblockName(&id, shortName, &ierr, 4);
    EXPECT_EQ(std::string(shortName, 4), "dsbl");

    id = 2;
    kernel::dsblockName(&id, name, &ierr, 10);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(log.all(), error("Error should never occur:\nBlock identifier IDBLO (= 2) is not in "
                               "the range\n1 <= IDBLO <= 1.\n"));
}

TEST_F(DsblockNamesTest, SubroutineList) {
    CapturedLog log;
    // Room for 11 names of 8 characters, laid end to end without separators. The capacity passed
    // to the call counts names, not characters, so 10 is one too few. The '#' filler reveals
    // whether the refused call wrote to the first place.
    std::vector<char> names(11 * 8, '#');
    int id = 1, capacity = 10, ierr = 0;
    kernel::dsblockSubroutines(&id, names.data(), &capacity, &ierr, 8);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(log.all(), error("Vector SUBNAM too short to hold all subroutine names of a "
                               "DSblock.\n(dim(SUBNAM) = 10; required dimensions = 11).\n"));
    EXPECT_EQ(names[0], '#');

    capacity = 11;
    kernel::dsblockSubroutines(&id, names.data(), &capacity, &ierr, 8);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(std::string(names.begin(), names.end()),
              "dsblockBdsblockCdsblockFdsblockGdsblockHdsblockJdsblockKdsblockPdsblockSdsblockT"
              "dsblockV");

    // Emptied so that the comparison below sees only the message for identifier 0, just under the
    // valid range.
    log.entries.clear();
    id = 0;
    kernel::dsblockSubroutines(&id, names.data(), &capacity, &ierr, 8);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(log.all(), error("Error should never occur:\nBlock identifier IDBLO (= 0) is not in "
                               "the range\n1 <= IDBLO <= 1.\n"));

    // Nonblank text and nonzero numbers go in, so the blanks and zeros expected afterwards must
    // come from the call.
    char text[3] = {'x', 'x', 'x'};
    int v1 = 5, v2 = 5;
    kernel::dsblockLibraryText(text, &v1, &v2, 3);
    EXPECT_EQ(std::string(text, 3), "   ");
    EXPECT_EQ(v1, 0);
    EXPECT_EQ(v2, 0);
}

// Expected names are upper case, without underscores, cut to the result length, and numbered from
// 1 while already taken. For "longname_01" the cut gives LONGNAME; if that exists, the digit
// replaces the last letter to give LONGNAM1, and if that exists too, LONGNAM2. Status is 0 when
// the name comes back unchanged apart from padding, 1 when it had to change, and 2 when no usable
// character remains and the result is blank.
TEST_F(DsblockNamesTest, UniqueNames) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;  // 8 characters each
        int resultLength;
        const char* result;
        int status;
    };
    const Case cases[] = {
        {"x_ab", {"XAB     ", "XAB1    "}, 8, "XAB2    ", 1},
        {"Abc", {}, 8, "ABC     ", 1},
        {"ABC", {}, 8, "ABC     ", 0},
        {"___", {}, 8, "        ", 2},
        {"", {}, 8, "        ", 2},
        {"longname_01", {}, 8, "LONGNAME", 1},
        {"longname_01", {"LONGNAME"}, 8, "LONGNAM1", 1},
        {"longname_01", {"LONGNAME", "LONGNAM1"}, 8, "LONGNAM2", 1},
        {"a b", {}, 4, "A   ", 1},     // the name ends at its first blank
        {"p", {"P       ", "P1      ", "P2      ", "P3      ", "P4      ", "P5      ",
               "P6      ", "P7      ", "P8      ", "P9      "},
         8, "P10     ", 1},
        {"ab", {"AB", "A1"}, 2, "A2", 1},   // digits replace the end of a full result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string existing;
        // The existing names are joined into one fixed-width table, so the call needs the width of
        // an entry. It follows the entries because the last case uses two characters; with no
        // entries the 8 stays and the count is 0.
        int entryLength = 8;
        for (const std::string& e : c.existing) {
            existing += e;
            entryLength = static_cast<int>(e.size());
        }
        const int count = static_cast<int>(c.existing.size());
        std::string result(static_cast<std::size_t>(c.resultLength), '#');
        int status = -1;
        kernel::uniqueName(c.name, &count, existing.data(), result.data(), &status,
                           static_cast<int>(std::string(c.name).size()), entryLength,
                           c.resultLength);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(status, c.status);
    }
}

// Splits at newlines, keeping blank lines inside the text as empty strings. A newline at the very
// end adds no extra element, so the expected list needs no closing "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

TEST_F(DsblockNamesTest, DescriptionOfTheBeamModel) {
    int ierr = 0;
    kernel::blo3ResetSettings(&ierr);
    // The six counts print in the order state, input, output, indicator, auxiliary, parameter, so
    // this gives 1 state, 1 auxiliary and 4 parameters.
    const int sig[6] = {1, 0, 0, 0, 1, 4};
    // The 16 sizes print in index order from X to F_5: index 4 is W, 5 is DP, 8 is DUSER, 9 is
    // IUSER and 10 is LUSER. The nine digits at index 10 therefore appear as eight asterisks in
    // the LUSER row.
    int dim[16] = {};
    dim[0] = 1;
    dim[4] = 1;
    dim[5] = 4;
    dim[8] = 7;
    dim[9] = 17;
    dim[10] = 123456789;  // does not fit in 8 characters
    const int inst = 0, type = 0, events = 0, jac = 1;
    kernel::dsblockStoreDescription("dsblock ", &inst, &type, &events, &jac, sig, dim, 8);

    // Capturing starts after the description is stored, so the log holds only what printing
    // writes.
    CapturedLog log;
    int status = 5;
    kernel::dsblockPrintDescription(nullptr, &status);
    EXPECT_EQ(status, 0);
    const std::vector<std::string> expected = {
        "",
        "DSblock                    : dsblock",
        "   Description text        :",
        "   Version                 :",
        "   Help text               :",
        "   Instantiation type      : Only one model of DSblock possible",
        "",
        "Model                      :",
        "   Description text        :",
        "   Version                 :",
        "   Help text               :",
        "   Model type              : explicit Ordinary Differential Equation (ODE)",
        "   Step events             : no",
        "   Analytic Jacobian       : yes",
        "",
        "Number of signals",
        "   State/descriptor        :       1",
        "   Input                   :       0",
        "   Output                  :       0",
        "   Indicator               :       0",
        "   Auxiliary               :       1",
        "   Parameter               :       4",
        "",
        "Dimensions of vectors",
        "   State/descriptor   X    :       1",
        "   Input              U    :       0",
        "   Output             Y    :       0",
        "   Indicator          Z    :       0",
        "   Auxiliary          W    :       1",
        "   Double  parameter  DP   :       4",
        "   Integer parameter  IP   :       0",
        "   Logical parameter  LP   :       0",
        "   Double  work array DUSER:       7",
        "   Integer work array IUSER:      17",
        "   Logical work array LUSER:********",
        "   HDAE right hand side F_1:       0",
        "   HDAE right hand side F_2:       0",
        "   HDAE right hand side F_3:       0",
        "   HDAE right hand side F_4:       0",
        "   HDAE right hand side F_5:       0",
        "",
        "Signal definitions:",
        "",
        "Model parameters:",
    };
    EXPECT_EQ(lines(log.all()), expected);
    for (const auto& e : log.entries) EXPECT_EQ(e.first, 0);
}

TEST_F(DsblockNamesTest, DescriptionShowsTextsAndWrapsLongLines) {
    int ierr = 0;
    kernel::blo3ResetSettings(&ierr);
    // At 104 characters this cannot fit in the 51 columns left between the value column, 29, and
    // the line limit of 80.
    const std::string longText =
        "A cantilever beam whose tip deflection follows from force, length, modulus and the "
        "second moment of area";
    kernel::SettingsArgs t;
    // The pointer refers to the buffer of longText, which stays alive until after the print.
    t.text1 = longText.c_str();
    t.length1 = static_cast<int>(longText.size());
    t.text2 = "2.1";
    t.length2 = 3;
    kernel::blo3Settings(kernel::kSetModelTexts, t);
    const int sig[6] = {};
    const int dim[16] = {};
    // Type 7 has no description to print, so question marks are expected in its place.
    const int inst = 1, type = 7, events = 1, jac = 0;
    kernel::dsblockStoreDescription("dsblock", &inst, &type, &events, &jac, sig, dim, 7);

    CapturedLog log;
    int status = 5;
    kernel::dsblockPrintDescription(nullptr, &status);
    const std::string all = log.all();
    // This fixed text wraps as well: the label takes 29 columns and the words up to "the" take 47,
    // making 76, and adding " same" would reach 81.
    EXPECT_NE(all.find("   Instantiation type      : Several models of DSblock can be present "
                       "at the\n                             same time\n"),
              std::string::npos);
    EXPECT_NE(all.find("   Model type              : ? ? ? ? ?\n"), std::string::npos);
    EXPECT_NE(all.find("   Step events             : yes\n"), std::string::npos);
    EXPECT_NE(all.find("   Version                 : 2.1\n"), std::string::npos);
    // The description is wrapped; continuation lines start under the value column.
    const std::vector<std::string> ls = lines(all);
    std::size_t at = 0;
    // rfind with position 0 tests only the start of the line. The value is part of the search
    // because the block section prints the same label before the model section does.
    while (at < ls.size() && ls[at].rfind("   Description text        : A cantilever", 0) != 0) {
        ++at;
    }
    // Stops the test before the reads below if the line was not found or has no line after it.
    ASSERT_LT(at + 1, ls.size());
    EXPECT_LE(ls[at].size(), 80u);
    EXPECT_EQ(ls[at + 1].substr(0, 29), std::string(29, ' '));
    EXPECT_NE(ls[at + 1][29], ' ');
    // No signals and no parameters: no listing headings.
    EXPECT_EQ(all.find("Signal definitions:"), std::string::npos);
    EXPECT_EQ(all.find("Model parameters:"), std::string::npos);
}

}  // namespace
