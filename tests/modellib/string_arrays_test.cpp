/*
 * Checks the operations on arrays of strings, whose elements are pointers: assigning, filling,
 * joining and reshaping pass the pointers on and leave the texts shared. Most expectations
 * therefore compare addresses with the three constants below. Calls with unsuitable sizes run
 * inside evaluate and must fail with a given message. The last two tests cover printing through
 * the log callback and the element-wise when on Integer arrays.
 */
#include "modellib/string_arrays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using arraytest::sizesOf;
using arraytest::valuesOf;
using testsupport::evaluate;
using testsupport::failedCondition;

using StringArrays = arraytest::ArrayTest;

// These constants are compared by address throughout, so a function that duplicated the text would
// fail even with equal characters.
const char* const kA = "alpha";
const char* const kB = "beta";
const char* const kC = "gamma";

StringArray strings(std::vector<int> sizes, std::vector<String> values) {
    return arraytest::make<String>(std::move(sizes), std::move(values));
}

TEST_F(StringArrays, AssignCopiesPointersNotTexts) {
    StringArray a = strings({2}, {kA, kB});
    StringArray b = strings({2}, {kC, kC});
    // The destination comes first. Changing a afterwards must not reach b, because the two arrays
    // have separate elements although they point to the same texts.
    StringAssign(b, a);
    a.data[0] = kC;
    EXPECT_EQ(b.data[0], kA);  // the destination kept the pointer it got
    EXPECT_EQ(b.data[1], a.data[1]);

    const StringArray c = strings({3}, {kA, kB, kC});
    const auto outcome = evaluate([&] { StringAssign(b, c); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error,
              failedCondition("Array dimensions did not match", "StringMatchingSizes(a,b)"));
}

TEST_F(StringArrays, ConstructionSharesTheStrings) {
    StringArray filled;
    // After the value comes the number of dimensions and then one size for each, here 2 by 3.
    StringFillNew(&filled, kA, 2, 2, 3);
    EXPECT_EQ(sizesOf(filled), (std::vector<int>{2, 3}));
    EXPECT_EQ(valuesOf(filled), (std::vector<String>(6, kA)));

    StringArray v;
    StringVector(&v, 3, kA, kB, kC);
    StringArray copy;
    StringCopy(&copy, v);
    EXPECT_NE(copy.data, v.data);
    EXPECT_EQ(valuesOf(copy), (std::vector<String>{kA, kB, kC}));

    StringArray joined;
    // The 1 is the dimension to join along and the 2 the number of arrays, so 3 + 1 elements
    // result.
    StringCat(&joined, 1, 2, v, strings({1}, {kA}));
    EXPECT_EQ(valuesOf(joined), (std::vector<String>{kA, kB, kC, kA}));

    StringArray rows;
    StringArrayOfArrays(&rows, 2, strings({2}, {kA, kB}), strings({2}, {kC, kA}));
    EXPECT_EQ(sizesOf(rows), (std::vector<int>{2, 2}));
    // The two vectors become the rows, and indices count from 1: element (2, 1) is at (2 - 1) * 2
    // + (1 - 1) = 2, the first string of the second vector.
    EXPECT_EQ(StringElement(rows, 2, 1), kC);
    // The call returns the start of the array's data, not the address of the element it set, which
    // is at index 3.
    EXPECT_EQ(StringSetElement(kB, rows, 2, 2), rows.data);
    EXPECT_EQ(rows.data[3], kB);

    StringArray created;
    StringArrayCreate(&created, 2, 2, 2);
    EXPECT_EQ(StringNrElements(created), 4);
    EXPECT_EQ(valuesOf(StringSizes(created)), (std::vector<int>{2, 2}));
    EXPECT_EQ(StringSize(created, 2), 2);
}

TEST_F(StringArrays, ScalarAndShapeConversions) {
    // Any number of dimensions will do as long as the array holds one element in total.
    EXPECT_EQ(StringScalar(strings({1, 1}, {kB})), kB);
    const auto outcome = evaluate([&] { StringScalar(strings({2}, {kA, kB})); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error,
              failedCondition("scalar requires exactly one element", "StringNrElements(a)==1"));

    StringArray m;
    // A vector becomes a single column, so the missing second size is taken as 1.
    StringToMatrix(&m, strings({3}, {kA, kB, kC}));
    EXPECT_EQ(sizesOf(m), (std::vector<int>{3, 1}));
    const auto bad = evaluate([&] {
        StringArray r;
        // The first two sizes give a 1 by 2 result with two elements, but the third size makes
        // four, so the counts differ and the call fails.
        StringToMatrix(&r, strings({1, 2, 2}, {kA, kB, kC, kA}));
    });
    EXPECT_EQ(bad.error, failedCondition("matrix requires size(x,i)=1 for i>2",
                                         "StringNrElements(a)==StringNrElements(res)"));
}

TEST_F(StringArrays, PrintWritesEachStringAsALine) {
    // The log has to exist before the print, since it collects what is written while it is alive.
    testsupport::CapturedLog log;
    StringPrint(strings({2}, {kA, kB}));
    std::vector<std::string> texts;
    for (const auto& e : log.entries) {
        EXPECT_EQ(e.first, 0);
        texts.push_back(e.second);
    }
    // The value printers hand the callback bare lines; messageLine ends its own.
    EXPECT_EQ(texts, (std::vector<std::string>{"Dims:  1", "  2", "alpha\n", "beta\n"}));
}

TEST_F(StringArrays, BooleanWhenFiresOnlyWhileActive) {
    IntegerArray cond = arraytest::intVector({0, 1});
    IntegerArray other = arraytest::intVector({1, 1});
    // Filled with 7, which the function does not write here, so an element left alone can be told
    // from one set to 0 or 1.
    IntegerArray res = arraytest::intVector({7, 7});
    int fired = 0;
    EXPECT_EQ(BooleanArrayWhen(cond, other, res, 1, &fired), 1);
    EXPECT_EQ(valuesOf(res), (std::vector<int>{1, 0}));
    EXPECT_EQ(fired, 1);

    res = arraytest::intVector({7, 7});
    fired = 0;
    EXPECT_EQ(BooleanArrayWhen(cond, other, res, 0, &fired), 0);
    // The element whose condition is 0 becomes 1 as before. The one whose condition is 1 keeps its
    // 7, because it is cleared only when the fourth argument is 1.
    EXPECT_EQ(valuesOf(res), (std::vector<int>{1, 7}));
    EXPECT_EQ(fired, 0);

    const auto outcome = evaluate([&] {
        // One element against the two in cond: the lengths must agree before the arrays are
        // processed.
        BooleanArrayWhen(cond, arraytest::intVector({1}), res, 1, &fired);
    });
    EXPECT_EQ(outcome.error,
              failedCondition("Internal error in array when.", "IntegerMatchingSizes(cond,eval)"));
}

}  // namespace
