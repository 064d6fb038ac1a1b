// Evaluation of trajectories: limits at discontinuities, interpolation and
// extrapolation, missing names, the bounds of empty data.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "matfiles/atraj.h"
#include "tests/matfiles/atraj_test_build.h"

namespace {

using namespace matfiles;
using atrajtest::build;
using atrajtest::single;

// The switch has no default, so a compiler can warn when an enumerator is added without a label.
// The final return is reached just for values outside the enumeration.
const char* typeLabel(AtrajDataType t) {
    switch (t) {
        case AtrajDataType::kReal: return "real";
        case AtrajDataType::kDouble: return "double";
        case AtrajDataType::kRealRow: return "realRow";
        case AtrajDataType::kDoubleRow: return "doubleRow";
    }
    return "?";
}

// One evaluation with its set-up. A repeated value in t marks a jump, where y holds the value
// before it and then the value after it.
struct EvalCase {
    const char* name;
    std::vector<double> t;
    std::vector<double> y;
    // 0 interpolates linearly; the spline cases give the order here.
    int interpolation;
    // 1 continues the outer segment in a straight line and 0 holds its end value.
    int extrapolation;
    // The position passed to the set-up, which decides the segment the evaluation starts in. It is
    // independent of x.
    double x0;
    int updates;  // atrajUpdateNextJump calls before the evaluation
    double x;
    double expected;
    bool columnTypesOnly;  // splines: row types evaluate linearly
};

// In the jump data, x = 1 gives 10 until an update moves past the jump, then 20. Continuing the
// left segment to 1.5 gives 15, holding it gives 10. After the range the last slope of 20 gives 30
// + 20 = 50 at x = 3. A set-up at or after the last abscissa gives the last value, 30, whatever x
// is. The order 1 spline gives 0.5 at the inner point instead of its 1, while on a straight line a
// spline and linear interpolation agree, so that case runs for row types too.
const std::vector<EvalCase> kEvalCases = {
    {"left limit at the jump", {0, 1, 1, 2}, {0, 10, 20, 30}, 0, 0, 0, 0, 1.0, 10, false},
    {"inside the first segment", {0, 1, 1, 2}, {0, 10, 20, 30}, 0, 0, 0, 0, 0.5, 5, false},
    {"right limit after the update", {0, 1, 1, 2}, {0, 10, 20, 30}, 0, 0, 0, 1, 1.0, 20, false},
    {"second segment after the update", {0, 1, 1, 2}, {0, 10, 20, 30}, 0, 0, 0, 1, 1.5, 25, false},
    {"left segment continued linearly", {0, 1, 1, 2}, {0, 10, 20, 30}, 0, 1, 0, 0, 1.5, 15, false},
    {"left segment held", {0, 1, 1, 2}, {0, 10, 20, 30}, 0, 0, 0, 0, 1.5, 10, false},
    {"before the range, not defined", {0, 1, 1, 2}, {0, 10, 20, 30}, 0, -1, 0, 0, -1.0, 0, false},
    {"before the range, linear", {0, 1, 2}, {0, 10, 30}, 0, 1, 0, 0, -1.0, -10, false},
    {"after the range, linear", {0, 1, 2}, {0, 10, 30}, 0, 1, 0, 0, 3.0, 50, false},
    {"after the range, held", {0, 1, 2}, {0, 10, 30}, 0, 0, 0, 0, 3.0, 30, false},
    {"set-up at the jump starts after it", {0, 1, 1, 2}, {0, 10, 20, 30}, 0, 0, 1, 0, 1.0, 20, false},
    {"set-up at the last abscissa", {0, 1, 2}, {0, 10, 30}, 0, 1, 2, 0, 5.0, 30, false},
    {"set-up after the last abscissa", {0, 1, 2}, {0, 10, 30}, 0, 1, 7, 0, 0.5, 30, false},
    {"spline order 1 arc", {0, 1, 2}, {0, 1, 0}, 1, 0, 0, 0, 1.0, 0.5, true},
    {"spline order 2 at a node of a line", {0, 1, 2, 3}, {0, 2, 4, 6}, 2, 0, 0, 0, 1.5, 3, false},
    {"spline on row types is linear", {0, 1, 2}, {0, 1, 0}, 1, 0, 0, 0, 1.0, 1, false},
};

TEST(AtrajEval, ExamplesForEveryDataType) {
    for (const EvalCase& c : kEvalCases) {
        for (const AtrajDataType type : atrajtest::kAllTypes) {
            const bool rowType = type == AtrajDataType::kRealRow || type == AtrajDataType::kDoubleRow;
            // The case is recognised by its name, so this string must match the table entry
            // exactly. Otherwise the column types would run it as well and get the spline value
            // 0.5 instead of 1.
            const bool rowLinear = std::string(c.name) == "spline on row types is linear";
            if ((c.columnTypesOnly && rowType) || (rowLinear && !rowType)) continue;
            SCOPED_TRACE(std::string(c.name) + " / " + typeLabel(type));
            // Each combination gets a new trajectory, because the set-up and the jump updates
            // change its state.
            auto t = single(type, c.t, c.y, c.interpolation, c.extrapolation);
            const char* names[] = {"y"};
            ASSERT_EQ(atrajEvalInit(t.get(), names, 1, c.x0), 0);
            for (int i = 0; i < c.updates; ++i) atrajUpdateNextJump(t.get());
            // No case expects -99, so an evaluation that returns 0 without storing a value is
            // noticed.
            double v = -99;
            ASSERT_EQ(atrajtest::evalAt(t.get(), c.x, &v), 0);
            EXPECT_DOUBLE_EQ(v, c.expected);
        }
    }
}

TEST(AtrajEval, NextJumpMovesFromJumpToJump) {
    auto t = single(AtrajDataType::kDouble, {0, 1, 1, 2, 2, 3}, {0, 10, 20, 30, 40, 50}, 0, 0);
    // With null names and a count of 0 all signals are evaluated in their own order: v[0] is the
    // abscissa and v[1] is y.
    ASSERT_EQ(atrajEvalInit(t.get(), nullptr, 0, 0.0), 0);
    int found = -1;
    EXPECT_EQ(atrajNextJump(t.get(), &found), 1.0);
    EXPECT_EQ(found, 1);
    double v[2];
    // Finding the next jump does not move past it. Evaluation at the jump still gives the left
    // value 10 until the update is called.
    ASSERT_EQ(atrajEvalD(t.get(), 1.0, v, 0), 0);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 10.0);
    atrajUpdateNextJump(t.get());
    EXPECT_EQ(atrajNextJump(t.get(), &found), 2.0);
    EXPECT_EQ(found, 1);
    ASSERT_EQ(atrajEvalD(t.get(), 2.0, v, 0), 0);
    EXPECT_EQ(v[1], 30.0);
    // Backwards within the segment.
    ASSERT_EQ(atrajEvalD(t.get(), 1.25, v, 0), 0);
    // One update has been made, so the segment from 1 to 2 is active: 20 + 0.25 * 10 = 22.5.
    EXPECT_EQ(v[1], 22.5);
    atrajUpdateNextJump(t.get());
    // With no jump left, the last abscissa is returned and found is set to 0, so a caller has to
    // look at found to tell an end from a jump.
    EXPECT_EQ(atrajNextJump(t.get(), &found), 3.0);
    EXPECT_EQ(found, 0);
    ASSERT_EQ(atrajEvalD(t.get(), 2.0, v, 0), 0);
    EXPECT_EQ(v[1], 40.0);
}

// In the info rows the first number is the data matrix, counted from 1, with 0 for the abscissa
// row; the second is the column, also counted from 1. The next jump is the nearest one over all
// data matrices.
TEST(AtrajEval, NearestJumpOfSeveralDataMatrices) {
    // data_1 jumps at 3, data_2 at 1; the abscissa signal is read from data_2.
    auto t = build(AtrajDataType::kDouble, {"time", "a", "b"}, {{0, 1, 0, -1}, {1, 2, 0, 0}, {2, 2, 0, 0}},
                   {{{0, 3, 3, 4}, {1, 2, 3, 4}}, {{0, 1, 1, 2}, {5, 6, 7, 8}}});
    ASSERT_EQ(atrajEvalInit(t.get(), nullptr, 0, 0.0), 0);
    int found = 0;
    EXPECT_EQ(atrajNextJump(t.get(), &found), 1.0);
    atrajUpdateNextJump(t.get());
    EXPECT_EQ(atrajNextJump(t.get(), &found), 3.0);
    EXPECT_EQ(found, 1);
    double v[3];
    // The update passed the jump of data_2 at 1, so b has its right value 7. Signal a is still on
    // its first segment from (0, 1) to (3, 2), which gives 1 + 1/3.
    ASSERT_EQ(atrajEvalD(t.get(), 1.0, v, 0), 0);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_DOUBLE_EQ(v[1], 1.0 + 1.0 / 3.0);
    EXPECT_EQ(v[2], 7.0);
    atrajUpdateNextJump(t.get());
    // Both jumps are passed. The data matrices end at 4 and at 2, and the later end is returned.
    EXPECT_EQ(atrajNextJump(t.get(), &found), 4.0);
    EXPECT_EQ(found, 0);
}

TEST(AtrajEval, NegativeColumnNegates) {
    for (const AtrajDataType type : atrajtest::kAllTypes) {
        SCOPED_TRACE(typeLabel(type));
        // The last argument is the column, where the sign asks for negated values. At 0.5 column 2
        // gives 8 * 0.25 = 2, so the result is -2.
        auto t = single(type, {0, 2}, {0, 8}, 0, 0, -2);
        const char* names[] = {"y"};
        ASSERT_EQ(atrajEvalInit(t.get(), names, 1, 0.0), 0);
        double v = 0;
        ASSERT_EQ(atrajtest::evalAt(t.get(), 0.5, &v), 0);
        EXPECT_EQ(v, -2.0);
    }
}

TEST(AtrajEval, MissingNamesAreListedAndKeepTheCallersValue) {
    // realMatrix data: the caller's doubles must not pass through floats.
    auto t = build(AtrajDataType::kReal, {"time", "y", "z"}, {{0, 1, 0, -1}, {1, 2, 0, 0}, {1, 3, 0, 0}},
                   {{{0, 1}, {0, 10}, {5, 7}}});
    const char* names[] = {"z", "nope", "y", "gone"};
    // A result of 1 means that some names were not found, and the message lists them in the order
    // asked for. The set-up is still usable: the other signals are evaluated into the places of
    // their names.
    ASSERT_EQ(atrajEvalInit(t.get(), names, 4, 0.0), 1);
    EXPECT_STREQ(amatMessage(), "   nope\n   gone\n");
    // 0.1 would change if it were rounded to a float and 1e300 is beyond the float range, so the
    // exact comparisons below show that these entries are left alone.
    double v[4] = {0, 0.1, 0, 1e300};
    ASSERT_EQ(atrajEvalD(t.get(), 0.5, v, 0), 0);
    EXPECT_EQ(v[0], 6.0);
    EXPECT_EQ(v[1], 0.1);
    EXPECT_EQ(v[2], 5.0);
    EXPECT_EQ(v[3], 1e300);
}

TEST(AtrajEval, SetUpFailures) {
    // Each case owns its trajectory, which is why they are moved into the vector one by one.
    struct Case {
        const char* name;
        atrajtest::TrajPtr traj;
        const char* message;
    };
    auto wrongInfo = single(AtrajDataType::kDouble, {0, 1}, {0, 1}, 0, 0, 3);
    // The abscissa row is not checked by the reader; its column must still be.
    auto mostNegative = build(AtrajDataType::kDouble, {"time", "y"}, {{0, INT_MIN, 0, -1}, {1, 2, 0, 0}},
                              {{{0, 1}, {0, 1}}});
    auto mixed = build(AtrajDataType::kDouble, {"time", "y"}, {{0, 1, 0, -1}, {2, 2, 0, 0}},
                       {{{0, 1}, {0, 1}}, {{0, 1}, {0, 1}}});
    // The first data matrix becomes realMatrix and the second stays double, which is the mix that
    // the set-up must refuse.
    mixed->data[0].type = realMatrix;
    atrajtest::setData(mixed->data[0], {{0, 1}, {0, 1}});
    // A result trajectory whose constants matrix has no rows.
    auto emptyConstants = build(AtrajDataType::kDouble, {"time", "c"}, {{0, 1, 0, -1}, {1, 2, 0, 0}},
                                {{{}, {}}, {{0, 1}, {2, 3}}});
    const char* c[] = {"c"};
    std::vector<Case> cases;
    cases.push_back({"column outside", std::move(wrongInfo),
                     "Wrong argument traj->info of function atrajEvalInit\n(column (= 3) is out of range 1..2).\n"});
    // The magnitude of INT_MIN does not fit in an int, so the message shows the largest int,
    // 2147483647, as the column.
    cases.push_back({"most negative column", std::move(mostNegative),
                     "Wrong argument traj->info of function atrajEvalInit\n"
                     "(column (= 2147483647) is out of range 1..2).\n"});
    cases.push_back({"mixed precisions", std::move(mixed),
                     "Trajectory has different precisions for its data matrices.\n"});
    cases.push_back({"empty data matrix", std::move(emptyConstants),
                     "Data matrix \"data_1\" of signal \"c\" has no rows.\n"});
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Just the empty matrix case asks for a signal by name, the one its message mentions. The
        // others set up all signals.
        const bool named = std::string(k.name) == "empty data matrix";
        EXPECT_EQ(atrajEvalInit(k.traj.get(), named ? c : nullptr, named ? 1 : 0, 0.0), 2);
        EXPECT_STREQ(amatMessage(), k.message);
        // The state is left without signals: evaluation changes nothing.
        double v[2] = {4, 4};
        // A failed set-up leaves no signals to evaluate, so the call succeeds and the caller's
        // values of 4 stay as they are.
        EXPECT_EQ(atrajEvalD(k.traj.get(), 0.5, v, 0), 0);
        EXPECT_EQ(v[0], 4);
        EXPECT_EQ(v[1], 4);
    }
    EXPECT_EQ(atrajEvalInit(nullptr, nullptr, 0, 0.0), 2);
    EXPECT_STREQ(amatMessage(), "Argument traj=Null of function atrajEvalInit.\n");
    auto ok = single(AtrajDataType::kDouble, {0, 1}, {0, 1}, 0, 0);
    // A count of 0 is accepted with a null name list, where it means all signals, but refused when
    // a list is given.
    EXPECT_EQ(atrajEvalInit(ok.get(), c, 0, 0.0), 2);
    EXPECT_STREQ(amatMessage(), "Argument nname=0 is wrong.\n");
}

TEST(AtrajEval, UnknownInterpolationAndWrongTypeZeroTheResults) {
    auto t = single(AtrajDataType::kDouble, {0, 1}, {0, 1}, 7, 0);
    const char* names[] = {"y", "time"};
    // The set-up accepts the unknown interpolation 7; it is reported when the signal is evaluated.
    ASSERT_EQ(atrajEvalInit(t.get(), names, 2, 0.0), 0);
    double v[2] = {3, 3};
    // The failure at y also clears the entry of "time", so no value from before the call can be
    // mistaken for a result.
    EXPECT_EQ(atrajEvalD(t.get(), 0.5, v, 0), 1);
    EXPECT_STREQ(amatMessage(), "Interpolation type = 7 of signal \"y\" is unknown.\n");
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 0.0);

    auto rows = single(AtrajDataType::kDoubleRow, {0, 1}, {0, 1}, 0, 0);
    ASSERT_EQ(atrajEvalInit(rows.get(), names, 2, 0.0), 0);
    v[0] = v[1] = 3;
    // atrajEvalD refuses the doubleRow data with an error instead of converting it. The values
    // were set to 3 again so that the clearing can be seen.
    EXPECT_EQ(atrajEvalD(rows.get(), 0.5, v, 0), 1);
    EXPECT_STREQ(amatMessage(), "Signal \"y\" has not type \"doubleMatrix\".\n");
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(atrajEvalD(nullptr, 0.5, v, 0), 1);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
}

TEST(AtrajEval, CountJumps) {
    struct Case {
        std::vector<double> t;
        int jumps;
    };
    // A run of equal abscissas counts once however long it is, so {1, 1, 1} has one jump. Pairs at
    // the very start or end count too.
    const Case cases[] = {{{0, 0, 1, 1, 2}, 2}, {{0, 1, 1, 2}, 1}, {{0, 1, 2}, 0}, {{1, 1, 1}, 1}, {{0, 1, 1}, 1}};
    for (const Case& c : cases) {
        AtrajAbscissa r;
        // The abscissa points into the vector of the case, which outlives r.
        r.abscissa = c.t.data();
        r.nrow = static_cast<int>(c.t.size());
        r.type = doubleMatrix;
        EXPECT_EQ(atrajCountJumps(&r), c.jumps) << c.t.size();
    }
}

TEST(AtrajEval, EqualWithinTheRelativeTolerance) {
    // Neighbours count as a pair within 100 units in the last place of the
    // comparison's precision: single for realMatrix, double for the others
    // (realRowMatrix abscissas are widened first).
    struct Case {
        AtrajDataType type;
        double second;
        int found;
    };
    // For doubles near 1, 100 units are about 2.2e-14, so 1e-15 makes a pair and 1e-12 does not.
    // For floats they are about 1.2e-5, so 5e-6 makes a pair and 1e-4 does not. The same 5e-6 in a
    // realRow abscissa is judged in double precision and is far too large.
    const Case cases[] = {
        {AtrajDataType::kDouble, 1 + 1e-15, 1},  {AtrajDataType::kDouble, 1 + 1e-12, 0},
        {AtrajDataType::kDoubleRow, 1 + 1e-15, 1}, {AtrajDataType::kReal, 1 + 5e-6, 1},
        {AtrajDataType::kReal, 1 + 1e-4, 0},     {AtrajDataType::kRealRow, 1 + 5e-6, 0},
    };
    const char* names[] = {"y"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << typeLabel(c.type) << " " << c.second);
        auto t = single(c.type, {0, 1, c.second, 2}, {0, 10, 20, 30}, 0, 0);
        ASSERT_EQ(atrajEvalInit(t.get(), names, 1, 0.0), 0);
        int found = -1;
        const double next = atrajNextJump(t.get(), &found);
        EXPECT_EQ(found, c.found);
        // Without a pair there is no jump, and the end of the data at 2 is returned.
        EXPECT_EQ(next, c.found != 0 ? 1.0 : 2.0);
    }
}

// The order-4 arc over (0,0), (1.95,1), (2,0): X(s) = 1 + s + 0.95 P(s^2),
// Y(s) = P(s^2), s in [-1, 1]; the root of X(s) = x found by bisection.
double exactOrder4(double x) {
    // The polynomial is in s squared, so it is symmetric: 0.7265625 at s = 0 and exactly 0 at s =
    // -1 and s = 1, the two end points of the arc.
    auto p = [](double s) {
        const double u = s * s;
        return 0.7265625 + u * (-1.09375 + u * (0.546875 + u * (-0.21875 + u * 0.0390625)));
    };
    // X is 0 at s = -1 and 2 at s = 1 and rises in between, so this interval encloses the root for
    // each x from 0 to 2.
    double lo = -1;
    double hi = 1;
    // 200 halvings are more than a double can resolve, so the loop needs no test for convergence.
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (1 + mid + 0.95 * p(mid) < x ? lo : hi) = mid;
    }
    return p(0.5 * (lo + hi));
}

TEST(AtrajEval, OrderFourSplineStaysOnItsArc) {
    const double t[] = {0, 1.95, 2};
    const double y[] = {0, 1, 0};
    for (int i = 0; i <= 200; ++i) {
        const double x = 0.01 * i;
        // The spline functions take the index of the segment that holds x. The second segment
        // starts at 1.95 itself.
        const int c = x < 1.95 ? 0 : 1;
        const double v = atrajSplineD(t, y, 3, x, 4, c);
        SCOPED_TRACE(x);
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
        EXPECT_NEAR(v, exactOrder4(x), 1e-9);
    }
    // The same through the trajectory.
    auto traj = single(AtrajDataType::kDouble, {0, 1.95, 2}, {0, 1, 0}, 4, 0);
    const char* names[] = {"y"};
    ASSERT_EQ(atrajEvalInit(traj.get(), names, 1, 0.0), 0);
    // Here the segment comes from the trajectory's own search; 1.99 lies in the short second
    // segment.
    for (const double x : {0.01, 0.02, 0.5, 1.9, 1.99}) {
        double v = 0;
        ASSERT_EQ(atrajEvalD(traj.get(), x, &v, 0), 0);
        EXPECT_NEAR(v, exactOrder4(x), 1e-9) << x;
    }
}

TEST(AtrajEval, SplinesOfEveryOrderKeepLinesAndEndPoints) {
    // A straight polygon gives the straight line; the spline passes through the
    // first and last point and stays within the polygon's range.
    const double t[] = {0, 1, 2, 3, 4};
    const double line[] = {1, 3, 5, 7, 9};
    // The zigzag stays between 0 and 1, so a spline that overshoots its points would leave the
    // range checked below.
    const double bump[] = {0, 1, 0, 1, 0};
    const float tf[] = {0, 1, 2, 3, 4};
    const float linef[] = {1, 3, 5, 7, 9};
    for (int order = 1; order <= 4; ++order) {
        for (int i = 0; i <= 40; ++i) {
            const double x = 0.1 * i;
            // Five points make four segments, numbered 0 to 3. At x = 4 the index would be 4, so
            // it is limited to the last segment.
            const int c = std::min(static_cast<int>(x), 3);
            SCOPED_TRACE(testing::Message() << "order " << order << " x " << x);
            EXPECT_NEAR(atrajSplineD(t, line, 5, x, order, c), 1 + 2 * x, 1e-12);
            // The single precision version has the wider tolerance because both its input and its
            // arithmetic are rounded to float.
            EXPECT_NEAR(atrajSplineR(tf, linef, 5, static_cast<float>(x), order, c), 1 + 2 * x, 1e-4);
            const double b = atrajSplineD(t, bump, 5, x, order, c);
            EXPECT_GE(b, 0.0);
            EXPECT_LE(b, 1.0);
        }
        EXPECT_NEAR(atrajSplineD(t, bump, 5, 0.0, order, 0), 0.0, 1e-12);
        EXPECT_NEAR(atrajSplineD(t, bump, 5, 4.0, order, 3), 0.0, 1e-12);
    }
}

TEST(AtrajEval, ElementAccess) {
    auto t = build(AtrajDataType::kDoubleRow, {"time", "y"}, {{0, 1, 0, -1}, {1, 2, 0, 0}}, {{{0, 1}, {5, 6}}});
    // The data index starts at 0 here, unlike in the info rows. Both other indices are 1, which
    // selects the last of the four values.
    EXPECT_EQ(atrajElement(t.get(), 0, 1, 1), 6.0);
    // Indices out of range and a null trajectory give 0.0, which a caller cannot tell apart from a
    // stored zero.
    EXPECT_EQ(atrajElement(t.get(), 0, 2, 1), 0.0);
    EXPECT_EQ(atrajElement(t.get(), 1, 0, 0), 0.0);
    EXPECT_EQ(atrajElement(nullptr, 0, 0, 0), 0.0);
}

}  // namespace
