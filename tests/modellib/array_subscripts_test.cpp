/*
 * Exercises reading and assigning parts of arrays through variadic calls that describe each
 * subscript by a code and its operands: 0 takes a whole dimension, 1 a range as start and stop, 2
 * a range as start, step and stop, 3 a pointer to an index vector, 4 a single index, and 5 ends
 * the list. Indices count from 1 and ranges include their stop. Single indices drop their
 * dimension, the other forms keep it, and dimensions left without a subscript are taken whole.
 * Failures are run through evaluate and compared by exact text, which also pins down the order of
 * the checks.
 */
#include "modellib/array_subscripts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using arraytest::intVector;
using arraytest::ints;
using arraytest::make;
using arraytest::realVector;
using arraytest::reals;
using arraytest::sizesOf;
using arraytest::valuesOf;
using testsupport::evaluate;
using testsupport::failedCondition;

using Subscripts = arraytest::ArrayTest;

using Values = std::vector<double>;
using Sizes = std::vector<int>;

// A(i, j) = 10 i + j for i = 1..3, j = 1..4.
RealArray matrixA() {
    // Each value spells its own subscripts, so an expected list shows directly which elements were
    // selected and in what order.
    return reals({3, 4}, {11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34});
}

TEST_F(Subscripts, ReadsSelectAndDropDimensions) {
    const RealArray a = matrixA();
    // Index vectors may repeat an index and need not be sorted; the result follows their order.
    const IntegerArray repeat = intVector({3, 1, 3});
    // In the case named ranges, rows 2:3 and columns 4:-2:1 select columns 4 and 2 of each row,
    // giving 24, 22, 34, 32. With one element both dimensions are dropped, so the sizes are empty
    // while one value remains. An empty range keeps its dimension with size 0.
    struct Case {
        const char* name;
        // Builds its own result descriptor and returns it, so the cases share nothing but the
        // source array and the index vector.
        std::function<RealArray()> call;
        Sizes sizes;
        Values values;
    } cases[] = {
        {"row 2", [&] { RealArray r; return RealSubscript(&r, a, 4, 2, 0, 5); }, {4},
         {21, 22, 23, 24}},
        {"column 3", [&] { RealArray r; return RealSubscript(&r, a, 0, 4, 3, 5); }, {3},
         {13, 23, 33}},
        {"row 2, trailing block", [&] { RealArray r; return RealSubscript(&r, a, 4, 2, 5); }, {4},
         {21, 22, 23, 24}},
        {"one element", [&] { RealArray r; return RealSubscript(&r, a, 4, 2, 4, 3, 5); }, {},
         {23}},
        {"rows reversed", [&] { RealArray r; return RealSubscript(&r, a, 2, 3, -1, 1, 0, 5); },
         {3, 4}, {31, 32, 33, 34, 21, 22, 23, 24, 11, 12, 13, 14}},
        {"ranges", [&] { RealArray r; return RealSubscript(&r, a, 1, 2, 3, 2, 4, -2, 1, 5); },
         {2, 2}, {24, 22, 34, 32}},
        // Empty ranges take no range check.
        {"empty range", [&] { RealArray r; return RealSubscript(&r, a, 1, 3, 2, 0, 5); }, {0, 4},
         {}},
        {"empty step range", [&] { RealArray r; return RealSubscript(&r, a, 2, 3, 2, 2, 0, 5); },
         {0, 4}, {}},
        {"empty far outside", [&] { RealArray r; return RealSubscript(&r, a, 0, 1, 9, -1, 5); },
         {3, 0}, {}},
        {"index vector", [&] { RealArray r; return RealSubscript(&r, a, 3, &repeat, 4, 1, 5); },
         {3}, {31, 11, 31}},
        {"no subscripts", [&] { RealArray r; return RealSubscript(&r, a, 5); }, {3, 4},
         valuesOf(a)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RealArray r = c.call();
        EXPECT_EQ(sizesOf(r), c.sizes);
        EXPECT_EQ(valuesOf(r), c.values);
    }

    // Integer and String members follow the same rules.
    IntegerArray ri;
    // Takes the whole first dimension, index 2 of the second and the third reversed. For first
    // index 1 that reads elements (1,2,2) and (1,2,1), which are 4 and 3; for 2 it reads 8 and 7.
    IntegerSubscript(&ri, ints({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}), 0, 4, 2, 2, 2, -1, 1, 5);
    EXPECT_EQ(sizesOf(ri), (Sizes{2, 2}));
    EXPECT_EQ(valuesOf(ri), (std::vector<int>{4, 3, 8, 7}));
    const char* s[] = {"a", "b", "c"};
    StringArray rs;
    StringSubscript(&rs, make<String>({3}, {s[0], s[1], s[2]}), 3, &repeat, 5);
    EXPECT_EQ(valuesOf(rs), (std::vector<String>{s[2], s[0], s[2]}));
}

TEST_F(Subscripts, ReadFailuresInCheckOrder) {
    const RealArray a = matrixA();
    // One index with the value 0, just below the first valid one.
    const IntegerArray zero = intVector({0});
    // Holds a single element but has two dimensions, so it is the shape that is refused and not
    // the count.
    const IntegerArray grid = ints({1, 1}, {1});
    // Each call is meant to trip exactly one check, and the full text tells which. Where a call
    // breaks more than one rule, the expected text records the check that comes first, so
    // reordering checks in the library shows up here.
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string error;
    } cases[] = {
        // The stop itself must lie inside, although the last element reached is 3.
        {"stop outside", [&] { RealArray r; RealSubscript(&r, a, 2, 1, 2, 4, 0, 5); },
         failedCondition("Range subscripting: end out of range",
                         "(stop >=1)&&(stop <=a.dims[a_dim])")},
        {"start outside", [&] { RealArray r; RealSubscript(&r, a, 1, 0, 2, 0, 5); },
         failedCondition("Range subscripting: start out of range",
                         "(start>=1)&&(start<=a.dims[a_dim])")},
        {"zero step", [&] { RealArray r; RealSubscript(&r, a, 2, 1, 0, 3, 5); },
         failedCondition("range requires non-zero stride", "stride!=0")},
        {"vector index", [&] { RealArray r; RealSubscript(&r, a, 3, &zero, 0, 5); },
         failedCondition("Array subscripting: vector index out of range",
                         "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])")},
        {"vector shape", [&] { RealArray r; RealSubscript(&r, a, 3, &grid, 0, 5); },
         failedCondition("Array subscripting: only vectors (and scalars) allowed as indicies",
                         "v.ndims==1")},
        {"scalar index", [&] { RealArray r; RealSubscript(&r, a, 0, 4, 5, 5); },
         failedCondition("Array subscripting: scalar index out of range",
                         "(i>=1)&&(i<=a.dims[a_dim])")},
        {"too many", [&] { RealArray r; RealSubscript(&r, a, 0, 0, 0, 5); },
         failedCondition("Too many subscripts for array", "nargs<=a.ndims")},
        // The counting pass fails before the number of subscripts is checked.
        {"too many indices", [&] { RealArray r; RealSubscript(&r, a, 4, 1, 4, 1, 4, 1, 5); },
         failedCondition("Internal error in subscriptring of array", "ndims>0")},
        {"unknown code", [&] { RealArray r; RealSubscript(&r, a, 7, 5); },
         failedCondition("Internal error in subscripting: unknown subscript code",
                         "(code>=0)&&(code<=5)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = evaluate(c.call);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.error);
    }
}

// Expands to one colon code for each index in the sequence, followed by the end code. The index
// itself is discarded by the comma operator; only the length of the sequence matters.
template <std::size_t... I>
void subscriptWithColons(RealArray a, std::index_sequence<I...>) {
    RealArray r;
    RealSubscript(&r, a, (static_cast<void>(I), kSubscriptColon)..., kSubscriptEnd);
}

TEST_F(Subscripts, TheTableHoldsNinetyFiveSubscripts) {
    // With 96 dimensions even the longer call has no more subscripts than dimensions, so its
    // failure can only come from the table. Sizes of 1 keep the array at a single element.
    const std::vector<int> ones(96, 1);
    RealArray a;
    allocDims(&a, 96, ones.data());
    a.data[0] = 4;
    // The colons cover 95 dimensions and the last one is taken whole, so the call is valid.
    EXPECT_EQ(evaluate([&] { subscriptWithColons(a, std::make_index_sequence<95>()); }).status, 0);
    EXPECT_EQ(evaluate([&] { subscriptWithColons(a, std::make_index_sequence<96>()); }).error,
              failedCondition("Out of memory for va_list", "i+4<num_VA_handler"));
}

TEST_F(Subscripts, AssignmentWritesTheSelectedElements) {
    RealArray a = matrixA();
    RealSubscriptAssign(realVector({1, 2, 3, 4}), a, 4, 1, 0, 5);
    EXPECT_EQ(valuesOf(a), (Values{1, 2, 3, 4, 21, 22, 23, 24, 31, 32, 33, 34}));

    // The source is copied first, so an array can be assigned into itself.
    a = matrixA();
    // Target row 3 receives source row 1 first. Without the copy, target row 1 would then read row
    // 3 after it was overwritten, and end as 11, 12, 13, 14 instead of 31, 32, 33, 34.
    RealSubscriptAssign(a, a, 2, 3, -1, 1, 0, 5);
    EXPECT_EQ(valuesOf(a), (Values{31, 32, 33, 34, 21, 22, 23, 24, 11, 12, 13, 14}));

    a = matrixA();
    const IntegerArray rows = intVector({3, 1});
    // Source rows are matched with the index vector in its order: -1, -2 go to row 3 and -3, -4 to
    // row 1, in columns 2 and 3.
    RealSubscriptAssign(reals({2, 2}, {-1, -2, -3, -4}), a, 3, &rows, 1, 2, 3, 5);
    EXPECT_EQ(valuesOf(a), (Values{11, -3, -4, 14, 21, 22, 23, 24, 31, -1, -2, 34}));

    a = matrixA();
    // The range 4:-3:1 visits columns 4 and 1, so -5 lands in column 4 and -6 in column 1 of row
    // 3.
    RealSubscriptAssign(reals({2}, {-5, -6}), a, 4, 3, 2, 4, -3, 1, 5);
    EXPECT_EQ(valuesOf(a), (Values{11, 12, 13, 14, 21, 22, 23, 24, -6, 32, 33, -5}));

    // A scalar source into one element.
    a = matrixA();
    RealArray x;
    // Zero dimensions make a scalar array, which matches a target whose dimensions are both
    // dropped by single indices.
    RealPromoteScalar(&x, 0.5, 0);
    RealSubscriptAssign(x, a, 4, 2, 4, 3, 5);
    // Element (2, 3) of a 3 by 4 array is at offset 1*4 + 2 = 6.
    EXPECT_EQ(a.data[6], 0.5);

    // An empty range with an empty source writes nothing.
    const RealArray v = realVector({5, 6, 7});
    RealSubscriptAssign(realVector({}), v, 1, 3, 2, 5);
    EXPECT_EQ(valuesOf(v), (Values{5, 6, 7}));

    IntegerArray iv = intVector({1, 2, 3});
    IntegerSubscriptAssign(intVector({9, 8}), iv, 1, 2, 3, 5);
    EXPECT_EQ(valuesOf(iv), (std::vector<int>{1, 9, 8}));
    const char* s[] = {"x", "y", "z"};
    StringArray sv = make<String>({3}, {s[0], s[1], s[2]});
    // Reverses the array in place, which again relies on the source being copied before the first
    // write.
    StringSubscriptAssign(sv, sv, 2, 3, -1, 1, 5);
    EXPECT_EQ(valuesOf(sv), (std::vector<String>{s[2], s[1], s[0]}));
}

TEST_F(Subscripts, AssignmentChecksEverythingBeforeItWrites) {
    // The const covers the descriptor and not the elements behind its pointer, so a faulty call
    // could still change them; hence the comparisons after each case.
    const RealArray a = matrixA();
    const RealArray v3 = realVector({1, 2, 3});
    const RealArray v4 = realVector({1, 2, 3, 4});
    const RealArray v5 = realVector({1, 2, 3, 4, 5});
    const RealArray two = realVector({1, 2});
    // Two entries, of which 4 lies outside a vector of three. Paired with the source two it passes
    // the size check and reaches the bounds check; paired with v3 it stops at the size check.
    const IntegerArray rows = intVector({1, 4});
    const IntegerArray grid = ints({1, 1}, {1});
    // Target and source are matched dimension by dimension, and the arrays are picked so that
    // earlier checks pass. For colon past source, v3 fits the three rows of a, so the first colon
    // succeeds and the second finds the source used up. For trailing sizes, a row of a has four
    // elements and v5 has five, so the dimension counts agree and only the sizes differ.
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string error;
    } cases[] = {
        {"colon sizes", [&] { RealSubscriptAssign(v3, a, 4, 1, 0, 5); },
         failedCondition("Assignment array subscripting: A[:]=B must have identical sizes",
                         "out.dims[out_dim]==a.dims[a_dim]")},
        {"colon past out", [&] { RealSubscriptAssign(v3, v3, 0, 0, 5); },
         failedCondition("Internal error in subscripting (:)", "out_dim<out.ndims")},
        {"colon past source", [&] { RealSubscriptAssign(v3, a, 0, 0, 5); },
         failedCondition("Internal error in subscripting (:)", "a_dim<a.ndims")},
        {"range past out", [&] { RealSubscriptAssign(v3, v3, 0, 1, 1, 1, 5); },
         failedCondition("Internal error in subscripting: range", "out_dim<out.ndims")},
        {"range past source", [&] { RealSubscriptAssign(v3, a, 0, 1, 1, 4, 5); },
         failedCondition("Internal error in subscripting: range ", "a_dim<a.ndims")},
        {"range start", [&] { RealSubscriptAssign(v3, a, 1, 0, 2, 4, 1, 5); },
         failedCondition("Assignment array subscripting: start of range out of bounds",
                         "(start>=1)&&(start<=out.dims[out_dim])")},
        {"range stop", [&] { RealSubscriptAssign(two, a, 2, 1, 2, 4, 4, 1, 5); },
         failedCondition("Assignment array subscripting: end of range out of bounds",
                         "(stop>=1)&&(stop<=out.dims[out_dim])")},
        {"range sizes", [&] { RealSubscriptAssign(v3, a, 4, 1, 1, 1, 2, 5); },
         failedCondition("Assignment array subscripting: A[a:b]=B must have identical sizes",
                         "a.dims[a_dim]==num")},
        // An empty range with a larger source would let the copy write
        // positions no check has seen.
        {"empty range sizes", [&] { RealSubscriptAssign(two, v3, 1, 3, 2, 5); },
         failedCondition("Assignment array subscripting: A[a:b]=B must have identical sizes",
                         "a.dims[a_dim]==num")},
        {"zero step", [&] { RealSubscriptAssign(two, v3, 2, 1, 0, 2, 5); },
         failedCondition("range requires non-zero stride", "stride!=0")},
        {"vector past out", [&] { RealSubscriptAssign(v3, v3, 0, 3, &rows, 5); },
         failedCondition("Internal error in vector subscripting", "out_dim<out.ndims")},
        {"vector past source", [&] { RealSubscriptAssign(v3, a, 0, 3, &rows, 5); },
         failedCondition("Internal error in vector subscripting", "a_dim<a.ndims")},
        {"vector shape", [&] { RealSubscriptAssign(v3, v3, 3, &grid, 5); },
         failedCondition("Assignment array subscripting: array index must be a vector",
                         "v.ndims==1")},
        {"vector sizes", [&] { RealSubscriptAssign(v3, v3, 3, &rows, 5); },
         failedCondition("Assignment array subscripting: A[vect]=B must have identical sizes",
                         "a.dims[a_dim]==v.dims[0]")},
        {"vector bounds", [&] { RealSubscriptAssign(two, v3, 3, &rows, 5); },
         failedCondition("Assignment array subscripting: vector index out of bounds",
                         "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])")},
        {"index past out", [&] { RealSubscriptAssign(v3, v3, 4, 1, 4, 1, 5); },
         failedCondition("Internal error in scalar subscripting", "out_dim<out.ndims")},
        {"index bounds", [&] { RealSubscriptAssign(v4, a, 4, 4, 5); },
         failedCondition("Assignment array subscripting: scalar index out of bounds",
                         "(i>=1)&&(i<=out.dims[out_dim])")},
        {"dimensions", [&] { RealSubscriptAssign(a, a, 4, 1, 5); },
         failedCondition("Assignment array subscripting: unequal number of dimensions",
                         "a.ndims-a_dim==out.ndims-out_dim")},
        {"trailing sizes", [&] { RealSubscriptAssign(v5, a, 4, 1, 5); },
         failedCondition("Internal error in subscripting",
                         "a.dims[i]==out.dims[(i-a_dim)+out_dim]")},
    };
    // A copy of the values rather than of the descriptor, which would share the elements and
    // change along with them.
    const Values before = valuesOf(a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = evaluate(c.call);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.error);
        // Checked after every case, so a check that ran after the first write would be noticed,
        // even when an earlier subscript of the same call was valid.
        EXPECT_EQ(valuesOf(a), before);
        // This vector is both source and target in several cases and has to survive them too.
        EXPECT_EQ(valuesOf(v3), (Values{1, 2, 3}));
    }
}

TEST_F(Subscripts, RangeCountsAreExact) {
    // The range 1:2:4 reaches 1 and 3, so its count is 2 although the stop is not hit. The last
    // row starts at the largest int and steps by the smallest: it reaches 2147483647 and -1, while
    // the span of 4294967295 does not fit an int, so the count needs wider arithmetic. The
    // smallest int is written as a subtraction because 2147483648 is not an int literal.
    struct Case {
        int start, step, stop, count;
    } cases[] = {
        // A count past the int range is capped; no dimension can hold it.
        {1, 1, 3, 3},  {3, -1, 1, 3},  {1, 2, 4, 2},   {4, -2, 1, 2},  {3, 1, 2, 0},
        {2, -1, 3, 0}, {1, 3, 1, 1},   {-2147483647 - 1, 1, 2147483647, 2147483647},
        {2147483647, -2147483647 - 1, -2147483647 - 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ":" << c.step << ":" << c.stop);
        // The order of the arguments is start, step, stop, the same as the operands of code 2.
        EXPECT_EQ(subscriptRangeCount(c.start, c.step, c.stop), c.count);
    }
}

}  // namespace
