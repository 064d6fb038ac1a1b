/*
 * Checks that the base text wrappers format, scan and classify by the "C" locale's rules while the
 * process uses another locale. The fixture switches the whole process to a decimal comma and
 * restores the old locale afterwards, so plain snprintf gives "1,5" where the wrappers give "1.5".
 * The tests without the fixture cover cut output, out-of-range characters, release of the locale
 * and bounded scans.
 */
#include "base/text_c.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

// Puts the process into a locale with a decimal comma for one test.
class DecimalCommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept as a copy, since later setlocale calls may overwrite the string returned here.
        previous_ = std::setlocale(LC_ALL, nullptr);
        // The last name is the Windows one (the Windows build's tests).
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
            std::setlocale(LC_ALL, "de_DE.utf8") == nullptr &&
            std::setlocale(LC_ALL, "German_Germany.1252") == nullptr) {
            GTEST_FAIL() << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh creates it";
        }
        // Without a comma in plain output the tests below would pass even if the wrappers followed
        // the process locale.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%g", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the test locale has no decimal comma";
    }
    // Also runs when SetUp fails, so later tests don't inherit a changed locale.
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

private:
    std::string previous_;
};

TEST_F(DecimalCommaLocale, FormattingAndScanningUseThePoint) {
    char buf[32];
    base::sprintfC(buf, sizeof buf, "%g", 1.5);
    EXPECT_STREQ(buf, "1.5");
    // 2.5000000E+00 has 13 characters, so the width of 14 puts one blank before it.
    EXPECT_EQ(base::formatC("%.3f|%14.7E", 2.25, 2.5), "2.250| 2.5000000E+00");

    double d = 0;
    EXPECT_EQ(base::sscanfDoubleC(" 3.75", &d), 1);
    EXPECT_EQ(d, 3.75);
    float f = 0;
    EXPECT_EQ(base::sscanfFloatC("0.5", &f), 1);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(base::atofC("6.125"), 6.125);

    std::FILE* tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    base::fprintfC(tmp, "%g %g", 0.25, -1e-3);
    std::rewind(tmp);
    double a = 0, b = 0;
    // Each scan goes on from the stream position the last one left, so the order of the two reads
    // matters.
    EXPECT_EQ(base::fscanfDoubleC(tmp, &a), 1);
    EXPECT_EQ(base::fscanfDoubleC(tmp, &b), 1);
    EXPECT_EQ(a, 0.25);
    EXPECT_EQ(b, -1e-3);
    std::fclose(tmp);

    // The process locale itself is untouched by the wrappers.
    std::snprintf(buf, sizeof buf, "%g", 1.5);
    EXPECT_STREQ(buf, "1,5");
}

TEST_F(DecimalCommaLocale, CharacterClassesAreThoseOfTheCLocale) {
    // 0xE4 is a letter in Latin-1 locales but not in the "C" locale.
    EXPECT_FALSE(base::isalphaC(0xE4));
    EXPECT_TRUE(base::isalphaC('q'));
    EXPECT_TRUE(base::isdigitC('7'));
    EXPECT_TRUE(base::isspaceC('\t'));
    EXPECT_TRUE(base::isupperC('Q'));
    EXPECT_FALSE(base::islowerC('Q'));
    EXPECT_TRUE(base::isalnumC('z'));
    EXPECT_EQ(base::toupperC('i'), 'I');
    EXPECT_EQ(base::tolowerC('I'), 'i');
    EXPECT_EQ(base::stricmpC("DoubleMatrix", "doublematrix"), 0);
}

TEST(TextC, BoundedFormattingCutsAndTerminates) {
    char buf[4];
    std::memset(buf, 'x', sizeof buf);
    const int n = base::sprintfC(buf, sizeof buf, "%s", "abcdef");
    // The result is the full length, 6, not the 3 characters that fit before the NUL; a result of
    // at least the buffer size means the text was cut.
    EXPECT_EQ(n, 6);
    EXPECT_STREQ(buf, "abc");
}

TEST(TextC, ValuesOutsideTheCharacterRangeHaveNoClass) {
    // 256 and -129 lie just outside the unsigned and signed char ranges.
    for (int c : {256, 1000, -129, 0x7FFFFFFF}) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(base::isalphaC(c));
        EXPECT_FALSE(base::isspaceC(c));
        EXPECT_EQ(base::toupperC(c), c);
        EXPECT_EQ(base::tolowerC(c), c);
    }
    EXPECT_FALSE(base::isdigitC(EOF));
    EXPECT_EQ(base::toupperC(EOF), EOF);
}

TEST(TextC, LocaleIsCreatedAgainAfterRelease) {
    // The formatting call below has to work with no locale held from earlier calls.
    base::freeCLocale();
    char buf[16];
    base::sprintfC(buf, sizeof buf, "%.2f", 0.5);
    EXPECT_STREQ(buf, "0.50");
    EXPECT_NE(base::cLocale(), nullptr);
}

TEST(TextC, FixedScannersHonourTheirWidths) {
    const std::string longWord(400, 'w');
    char word[256];
    int consumed = 0;
    EXPECT_EQ(base::sscanfWordCountC(longWord.c_str(), word, &consumed), 1);
    // 255 characters and the NUL fill the buffer; the other 145 stay unread, as the consumed count
    // shows.
    EXPECT_EQ(std::strlen(word), 255u);
    EXPECT_EQ(consumed, 255);

    int i = 0;
    EXPECT_EQ(base::sscanfIntC("  -42x", &i), 1);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(base::atoiC("17abc"), 17);

    double d = 0;
    char small[50];
    EXPECT_EQ(base::sscanfDoubleWordC("2.5 name", &d, small), 2);
    EXPECT_EQ(d, 2.5);
    EXPECT_STREQ(small, "name");
}

}  // namespace
