/*
 * Checks how one field is pulled out of an array of records, and how an enumeration value becomes
 * padded text. RecordBlock lays records out in a Real array and writes fields at byte offsets; the
 * slice functions then read the same offsets back, either as scalars or through array descriptors
 * stored in the records. Failing calls run inside evaluate, which yields a status and the error
 * text to compare with failedCondition. The enumeration cases also follow the string mark, since
 * each result is taken from the temporary string area.
 */
#include "modellib/record_slices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using arraytest::make;
using arraytest::reals;
using arraytest::sizesOf;
using arraytest::valuesOf;
using testsupport::evaluate;
using testsupport::failedCondition;

using RecordSlices = arraytest::ArrayTest;

using Values = std::vector<double>;
using Sizes = std::vector<int>;

// Records of 8-byte words in a Real array whose last size is the record length.
class RecordBlock {
public:
    // The last size is the record length in words and the sizes before it multiply to the number
    // of records, so {2, 3, 4} gives 24 zeroed words in six records.
    explicit RecordBlock(Sizes sizes) : array_(reals(sizes, Values(count(sizes), 0.0))) {}
    template <class V>
    void put(int record, int offset, V value) {
        const int length = array_.dims[array_.ndims - 1];
        // The record index runs across all leading dimensions and offset is in bytes: with length
        // 4, record 4 at offset 16 starts at byte 4 * 4 * 8 + 16 = 144. Only sizeof value bytes
        // are copied, so a 4-byte int leaves the other half of its word zero. The caller must keep
        // record and offset inside the block.
        std::memcpy(reinterpret_cast<char*>(array_.data) + record * length * 8 + offset, &value,
                    sizeof value);
    }
    // The copied descriptor shares the block's data, so a later put shows through it.
    RealArray array() const { return array_; }

private:
    static std::size_t count(const Sizes& sizes) {
        std::size_t n = 1;
        for (int s : sizes) n *= static_cast<std::size_t>(s);
        return n;
    }
    RealArray array_;
};

TEST_F(RecordSlices, ScalarFieldsOfEveryRecord) {
    RecordBlock block({2, 3, 4});  // six records of four words
    const char* names[6] = {"r0", "r1", "r2", "r3", "r4", "r5"};
    for (int r = 0; r < 6; ++r) {
        block.put(r, 8, 10.0 * r + 1);
        block.put(r, 16, 100 + r);
        block.put(r, 24, names[r]);
    }
    RealArray real;
    RealRecordFieldSlice(&real, block.array(), 8);
    // The record length drops out of the slice: {2, 3, 4} becomes {2, 3}, one element for each
    // record.
    EXPECT_EQ(sizesOf(real), (Sizes{2, 3}));
    EXPECT_EQ(valuesOf(real), (Values{1, 11, 21, 31, 41, 51}));
    IntegerArray integer;
    IntegerRecordFieldSlice(&integer, block.array(), 16);
    EXPECT_EQ(valuesOf(integer), (std::vector<int>{100, 101, 102, 103, 104, 105}));
    StringArray text;
    StringRecordFieldSlice(&text, block.array(), 24);
    // The words hold pointers, so the strings are compared by address and not by text.
    EXPECT_EQ(valuesOf(text), std::vector<String>(names, names + 6));

    IntegerArray sizes;
    RecordArraySizes(&sizes, block.array());
    EXPECT_EQ(sizesOf(sizes), (Sizes{2}));
    EXPECT_EQ(valuesOf(sizes), (std::vector<int>{2, 3}));
}

TEST_F(RecordSlices, ArrayFieldsOfEveryRecord) {
    RecordBlock block({3, 4});  // the field's descriptor at word 1
    const RealArray f[3] = {reals({2}, {1, 2}), reals({2}, {3, 4}), reals({2}, {5, 6})};
    // This stores the descriptor itself in the record; the elements stay in the separate array
    // f[r], and the slice has to follow the descriptor to reach them.
    for (int r = 0; r < 3; ++r) block.put(r, 8, f[r]);
    RealArray slice;
    RealRecordArrayFieldSlice(&slice, block.array(), 8);
    // The record sizes come first and the field's own sizes follow: three records with vectors of
    // 2 give {3, 2}, and two records with 1 by 2 matrices give {2, 1, 2} below.
    EXPECT_EQ(sizesOf(slice), (Sizes{3, 2}));
    EXPECT_EQ(valuesOf(slice), (Values{1, 2, 3, 4, 5, 6}));

    RecordBlock ints({2, 3});
    const IntegerArray g[2] = {make<int>({1, 2}, {7, 8}), make<int>({1, 2}, {9, 10})};
    for (int r = 0; r < 2; ++r) ints.put(r, 0, g[r]);
    IntegerArray islice;
    IntegerRecordArrayFieldSlice(&islice, ints.array(), 0);
    EXPECT_EQ(sizesOf(islice), (Sizes{2, 1, 2}));
    EXPECT_EQ(valuesOf(islice), (std::vector<int>{7, 8, 9, 10}));

    RecordBlock texts({2, 3});
    const char* s[] = {"a", "b"};
    for (int r = 0; r < 2; ++r) texts.put(r, 0, make<String>({1}, {s[r]}));
    StringArray sslice;
    StringRecordArrayFieldSlice(&sslice, texts.array(), 0);
    EXPECT_EQ(valuesOf(sslice), (std::vector<String>{s[0], s[1]}));
}

TEST_F(RecordSlices, Failures) {
    RecordBlock uneven({3, 4});
    uneven.put(0, 8, reals({2}, {1, 2}));
    uneven.put(1, 8, reals({2}, {3, 4}));
    // The third field has three elements where the others have two, so the slice would not be
    // rectangular.
    uneven.put(2, 8, reals({3}, {5, 6, 7}));
    RecordBlock unevenInts({2, 3});
    unevenInts.put(0, 0, make<int>({1}, {1}));
    unevenInts.put(1, 0, make<int>({2}, {1, 2}));
    // Here the record length 4 is valid but there is no record whose descriptor could give the
    // field's sizes.
    const RealArray noRecords = reals({0, 4}, {});
    const RealArray noWords = reals({3, 0}, {});
    RealArray scalar;
    // Promotion to zero dimensions gives a scalar, which has no last size to serve as a record
    // length.
    RealPromoteScalar(&scalar, 1.0, 0);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string error;
    } cases[] = {
        {"uneven", [&] { RealArray r; RealRecordArrayFieldSlice(&r, uneven.array(), 8); },
         failedCondition("Can only slice homogenous record arrays",
                         "RealMatchingSizes(elemi,elem)")},
        {"uneven ints",
         [&] { IntegerArray r; IntegerRecordArrayFieldSlice(&r, unevenInts.array(), 0); },
         failedCondition("Can only slice homogenous record arrays",
                         "IntegerMatchingSizes(elemi,elem)")},
        {"no records", [&] { RealArray r; RealRecordArrayFieldSlice(&r, noRecords, 8); },
         failedCondition("Can only make record slices of non-empty arrays",
                         "RealNrElements(a)>0")},
        {"no records, strings",
         [&] { StringArray r; StringRecordArrayFieldSlice(&r, noRecords, 8); },
         failedCondition("Can only make record slices of non-empty arrays",
                         "RealNrElements(a)>0")},
        {"sizes of a scalar", [&] { IntegerArray r; RecordArraySizes(&r, scalar); },
         failedCondition("Error in record logic", "b.ndims>0 && b.dims[0]>0")},
        // A record length of 0 would divide the record count by 0.
        {"records of no words", [&] { RealArray r; RealRecordFieldSlice(&r, noWords, 0); },
         failedCondition("Error in record logic", "a.ndims>0 && a.dims[a.ndims-1]>0")},
        {"array field of a scalar", [&] { RealArray r; RealRecordArrayFieldSlice(&r, scalar, 0); },
         failedCondition("Error in record logic", "a.ndims>0 && a.dims[a.ndims-1]>0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = evaluate(c.call);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST_F(RecordSlices, EnumerationNamesPadded) {
    const StringArray names = make<String>({2}, {"Low", "High"});
    // The array element points into this string, so it has to outlive longNames.
    const std::string longName(200, 'n');
    const StringArray longNames = make<String>({1}, {longName.c_str()});
    struct Case {
        const char* name;
        // x counts from 1 into names. minwidth is a lower bound, so a longer name is not cut, and
        // a negative one pads on the right whatever leftJustified says: -6 gives "Low" and three
        // blanks.
        int x, leftJustified, minwidth;
        StringArray names;
        std::string text;
    } cases[] = {
        {"padded left", 2, 0, 5, names, " High"},
        {"padded right", 2, 1, 5, names, "High "},
        {"narrow", 1, 0, 2, names, "Low"},
        {"negative width pads right", 1, 0, -6, names, "Low   "},
        {"widest", 1, 1, 39, names, "Low" + std::string(36, ' ')},
        {"long name whole", 1, 0, 5, longNames, longName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* const place = getStringMark();
        const char* text = EnumerationString(c.x, c.leftJustified, c.minwidth, c.names);
        // Both sides are char pointers, so this compares addresses; the next check compares
        // characters because c.text is a std::string.
        EXPECT_EQ(text, place);  // a new temporary simple string
        EXPECT_EQ(text, c.text);
        // The mark moves by the text and its terminating zero, for " High" by 5 + 1 = 6.
        EXPECT_EQ(getStringMark(), place + c.text.size() + 1);
    }

    const std::string width = failedCondition("", "minwidth<40");
    const std::string value = failedCondition("", "names.ndims==1 && x>=1 && x<=names.dims[0]");
    const StringArray grid = make<String>({1, 2}, {"Low", "High"});
    // Each row breaks a single condition: the width rows use the valid value 1, and the value and
    // shape rows use the valid width 5, so the error text shows which check stopped the call.
    struct Failure {
        const char* name;
        int x, minwidth;
        StringArray names;
        std::string error;
    } failures[] = {
        {"width 40", 1, 40, names, width},
        // A negative width must not pad past the limit either.
        {"width -200", 1, -200, names, width},
        {"width -40", 1, -40, names, width},
        {"value 3", 3, 5, names, value},
        {"value 0", 0, 5, names, value},
        {"not a vector", 1, 5, grid, value},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        const auto outcome = evaluate([&] { EnumerationString(f.x, 0, f.minwidth, f.names); });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, f.error);
    }
}

}  // namespace
