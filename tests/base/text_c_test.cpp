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
        previous_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
            std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
            GTEST_FAIL() << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh creates it";
        }
        char probe[16];
        std::snprintf(probe, sizeof probe, "%g", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the test locale has no decimal comma";
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

private:
    std::string previous_;
};

TEST_F(DecimalCommaLocale, FormattingAndScanningUseThePoint) {
    char buf[32];
    kernel::sprintfC(buf, sizeof buf, "%g", 1.5);
    EXPECT_STREQ(buf, "1.5");
    EXPECT_EQ(kernel::formatC("%.3f|%14.7E", 2.25, 2.5), "2.250| 2.5000000E+00");

    double d = 0;
    EXPECT_EQ(kernel::sscanfDoubleC(" 3.75", &d), 1);
    EXPECT_EQ(d, 3.75);
    float f = 0;
    EXPECT_EQ(kernel::sscanfFloatC("0.5", &f), 1);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(kernel::atofC("6.125"), 6.125);

    std::FILE* tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    kernel::fprintfC(tmp, "%g %g", 0.25, -1e-3);
    std::rewind(tmp);
    double a = 0, b = 0;
    EXPECT_EQ(kernel::fscanfDoubleC(tmp, &a), 1);
    EXPECT_EQ(kernel::fscanfDoubleC(tmp, &b), 1);
    EXPECT_EQ(a, 0.25);
    EXPECT_EQ(b, -1e-3);
    std::fclose(tmp);

    // The process locale itself is untouched by the wrappers.
    std::snprintf(buf, sizeof buf, "%g", 1.5);
    EXPECT_STREQ(buf, "1,5");
}

TEST_F(DecimalCommaLocale, CharacterClassesAreThoseOfTheCLocale) {
    // 0xE4 is a letter in Latin-1 locales but not in the "C" locale.
    EXPECT_FALSE(kernel::isalphaC(0xE4));
    EXPECT_TRUE(kernel::isalphaC('q'));
    EXPECT_TRUE(kernel::isdigitC('7'));
    EXPECT_TRUE(kernel::isspaceC('\t'));
    EXPECT_TRUE(kernel::isupperC('Q'));
    EXPECT_FALSE(kernel::islowerC('Q'));
    EXPECT_TRUE(kernel::isalnumC('z'));
    EXPECT_EQ(kernel::toupperC('i'), 'I');
    EXPECT_EQ(kernel::tolowerC('I'), 'i');
    EXPECT_EQ(kernel::stricmpC("DoubleMatrix", "doublematrix"), 0);
}

TEST(TextC, BoundedFormattingCutsAndTerminates) {
    char buf[4];
    std::memset(buf, 'x', sizeof buf);
    const int n = kernel::sprintfC(buf, sizeof buf, "%s", "abcdef");
    EXPECT_EQ(n, 6);
    EXPECT_STREQ(buf, "abc");
}

TEST(TextC, ValuesOutsideTheCharacterRangeHaveNoClass) {
    for (int c : {256, 1000, -129, 0x7FFFFFFF}) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(kernel::isalphaC(c));
        EXPECT_FALSE(kernel::isspaceC(c));
        EXPECT_EQ(kernel::toupperC(c), c);
        EXPECT_EQ(kernel::tolowerC(c), c);
    }
    EXPECT_FALSE(kernel::isdigitC(EOF));
    EXPECT_EQ(kernel::toupperC(EOF), EOF);
}

TEST(TextC, LocaleIsCreatedAgainAfterRelease) {
    kernel::freeCLocale();
    char buf[16];
    kernel::sprintfC(buf, sizeof buf, "%.2f", 0.5);
    EXPECT_STREQ(buf, "0.50");
    EXPECT_NE(kernel::cLocale(), nullptr);
}

TEST(TextC, FixedScannersHonourTheirWidths) {
    const std::string longWord(400, 'w');
    char word[256];
    int consumed = 0;
    EXPECT_EQ(kernel::sscanfWordCountC(longWord.c_str(), word, &consumed), 1);
    EXPECT_EQ(std::strlen(word), 255u);
    EXPECT_EQ(consumed, 255);

    int i = 0;
    EXPECT_EQ(kernel::sscanfIntC("  -42x", &i), 1);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(kernel::atoiC("17abc"), 17);

    double d = 0;
    char small[50];
    EXPECT_EQ(kernel::sscanfDoubleWordC("2.5 name", &d, small), 2);
    EXPECT_EQ(d, 2.5);
    EXPECT_STREQ(small, "name");
}

}  // namespace
