// The beam's DSblock description, its size counts and its string variables.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/declarations.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// Gives each test its own model instance, created only after the base fixture has set up the
// kernel state and released with the fixture object.
class Declarations : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        instance_ = std::make_unique<model::ModelInstance>();
    }
    model::ModelInstance* m() { return instance_.get(); }
    std::unique_ptr<model::ModelInstance> instance_;
};

TEST_F(Declarations, DescriptionOfTheBeam) {
    // The status starts at -1, so the 0 expected below must have been written by the call.
    int iopt = 2, status = -1;
    int info[3] = {}, sig[8] = {}, dim[20] = {};
    model::blockB(&iopt, info, sig, dim, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ((std::vector<int>(sig, sig + 8)), (std::vector<int>{1, 0, 0, 0, 1, 4, 0, 0}));
    // The first eight entries repeat sig, and the ninth is 7.
    EXPECT_EQ((std::vector<int>(dim, dim + 9)), (std::vector<int>{1, 0, 0, 0, 1, 4, 0, 0, 7}));
    EXPECT_EQ(dim[11], 0);
    EXPECT_EQ(dim[15], 0);
    EXPECT_EQ((std::vector<int>(info, info + 3)), (std::vector<int>{0, 0, 0}));
}

TEST_F(Declarations, WorkStartValuesOfIoptFive) {
    int iopt = 5, status = -1;
    // The nines reveal which entries the call writes: rw[2] keeps its 9, while the other four
    // become 0, 1, 0 and 0.
    double rw[5] = {9, 9, 9, 9, 9};
    int iw[17] = {};
    // A nonzero value is planted so that the reset to 0 can be seen.
    iw[4 + 5] = 3;
    model::blockB(&iopt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, rw, iw, nullptr, &status);
    EXPECT_EQ((std::vector<double>(rw, rw + 5)), (std::vector<double>{0, 1, 9, 0, 0}));
    EXPECT_EQ(iw[4 + 5], 0);
}

TEST_F(Declarations, SizeCountsInEveryForm) {
    int n[13];
    // Refilling with -1 before each form keeps a count left by the previous call from passing as a
    // result.
    std::fill(std::begin(n), std::end(n), -1);
    model::modelDimensions(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9],
                           &n[10]);
    EXPECT_EQ((std::vector<int>(n, n + 11)), (std::vector<int>{0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0}));
    std::fill(std::begin(n), std::end(n), -1);
    model::modelDimensions(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9],
                           &n[10], &n[11], &n[12]);
    EXPECT_EQ((std::vector<int>(n, n + 13)),
              (std::vector<int>{0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0}));
    std::fill(std::begin(n), std::end(n), -1);
    model::modelDimensions(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8]);
    EXPECT_EQ((std::vector<int>(n, n + 9)), (std::vector<int>{0, 0, 0, 0, 1, 4, 0, 0, 0}));
    std::fill(std::begin(n), std::end(n), -1);
    model::modelDimensions(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9]);
    // The form with ten arguments answers 0 throughout, even at positions 4 and 5, where the other
    // forms give 1 and 4.
    EXPECT_EQ((std::vector<int>(n, n + 10)), std::vector<int>(10, 0));
}

TEST_F(Declarations, LongStringIsCutAndReported) {
    const std::string text(600, 'a');
    CapturedLog log;
    model::setStringVariable(m(), text.c_str(), 0);
    // Of the 600 characters the first 499 are kept, and the message repeats the shortened text.
    EXPECT_EQ(std::string(model::getStringVariable(m(), 0)), text.substr(0, 499));
    EXPECT_EQ(log.all(), "Truncated string variable to\n" + text.substr(0, 499) + "\n");
}

TEST_F(Declarations, StringIndicesOutsideTheRange) {
    // Stored before the log is captured, as the value that the refused writes below must leave
    // alone.
    model::setStringVariable(m(), "kept", 0);
    CapturedLog log;
    model::setStringVariable(m(), "lost", 1);
    model::setStringVariable(m(), "lost", -1);
    const char* two[] = {"a", "b"};
    // Two strings from index 0 would reach index 1, which is out of range. The whole array is
    // refused, so "a" is not stored at index 0 either, yet the call still returns 2.
    EXPECT_EQ(model::setStringArray(m(), two, 2, 0), 2);
    EXPECT_EQ(log.all(),
              "Internal error in String handling.\nInternal error in String handling.\n"
              "Internal error in String array handling.\n");
    EXPECT_STREQ(model::getStringVariable(m(), 0), "kept");
    // Reading outside the range gives an empty string rather than a null pointer.
    EXPECT_STREQ(model::getStringVariable(m(), 1), "");
    const char* one[] = {"b"};
    // An array that fits replaces the value and returns 1.
    EXPECT_EQ(model::setStringArray(m(), one, 1, 0), 1);
    EXPECT_STREQ(model::getStringVariable(m(), 0), "b");
}

}  // namespace
