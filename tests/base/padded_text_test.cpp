/*
 * Pins down how fixed-width text fields are trimmed, read and written, including fields with no
 * storage or no length.
 */
#include "base/padded_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(PaddedText, TrimsOnlyTrailingBlanksOrWhiteSpace) {
    struct Case {
        std::string_view text, blanks, white;
    };
    const Case cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {"ab  ", "ab", "ab"},
        {"  ab", "  ab", "  ab"},
        {"a b \t\n", "a b \t\n", "a b"},
        {"a\t ", "a\t", "a"},
    };
    // For "a b \t\n" the blank trim removes nothing, because the last character is a newline; the
    // white-space trim goes back to "a b".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(base::trimBlanks(c.text), c.blanks);
        EXPECT_EQ(base::trimWhite(c.text), c.white);
    }
}

TEST(PaddedText, ReadsUpToTheLengthOrANul) {
    EXPECT_EQ(base::readPadded("name    rest", 8), "name");
    EXPECT_EQ(base::readPadded("ab\0cd", 5), "ab");
    EXPECT_EQ(base::readPadded(nullptr, 4), "");
    EXPECT_EQ(base::readPadded("abc", 0), "");
}

TEST(PaddedText, WritesCutOrPaddedAndAnEmptySourceAsBlanks) {
    // The sixth byte lies past the width of 5, so a surviving '#' shows that neither padding nor a
    // terminating NUL runs over.
    char field[6] = {'x', 'x', 'x', 'x', 'x', '#'};
    base::writePadded(field, 5, "ab");
    EXPECT_EQ(std::string(field, 6), "ab   #");
    base::writePadded(field, 5, "abcdefg");
    EXPECT_EQ(std::string(field, 6), "abcde#");
    // An empty view without storage: only blanks are written.
    base::writePadded(field, 5, std::string_view{});
    EXPECT_EQ(std::string(field, 6), "     #");
    base::writePadded(nullptr, 5, "ab");  // nothing to write into
}

}  // namespace
