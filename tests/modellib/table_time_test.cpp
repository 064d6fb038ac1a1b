/*
 * Tests tables over time, which keep a current interval between calls and register a time event
 * for the next breakpoint. An event evaluation moves the interval; calls in between continue its
 * line or cubic, so that a jump appears exactly at its event. Plain tables get the time and the
 * event flag as arguments. Tables with a start time take the previous time and the event flag from
 * the stub, shared state that has to be set before the call. The recorded events are cleared
 * before steps where only new ones are to be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modellib/tables.h"
#include "tests/modellib/table_fixture.h"

namespace {

using teststub::registeredTimeEvents;

class TimeTables : public tabletest::Tables {
protected:
    // A plain time table created at t from kept row-major data.
    double plain(double t, int nipoType, std::vector<double> rows, int nrow, int ncol) {
        kept_.push_back(std::move(rows));
        return modellib::qorTableInitTime(t, nipoType, "NoName", "NoName", kept_.back().data(), nrow,
                                          ncol, 0);
    }
    // A table with start time, created at the model's previous time t0.
    int extrapolated(double t0, double startTime, int nipoType, int extrapolation,
                     std::vector<double> rows, int nrow, int ncol) {
        // Has to come before the creation, which gets no current time as an argument and picks its
        // first interval for this one.
        teststub::setPreviousTime(t0);
        kept_.push_back(std::move(rows));
        return modellib::qorTableInitTimeExtrapolated(nullptr, startTime, nipoType, extrapolation,
                                                      "NoName", "NoName", kept_.back().data(),
                                                      nrow, ncol, 0);
    }
    // A value at an event evaluation.
    static double atEvent(int id, double t) {
        // Raised for this one call and lowered again, so that later direct calls count as
        // evaluations between events.
        teststub::setEventFlag(1);
        const double v = modellib::qorTableTimeValueExtrapolated(id, 2, t);
        teststub::setEventFlag(0);
        return v;
    }
    // Keeps the arrays alive, since the tables refer to them. When the outer vector grows, the
    // inner ones are moved and keep their buffers, so pointers handed out earlier stay valid.
    std::vector<std::vector<double>> kept_;
};

// Points (0, 0), (1, 1), (1, 3) and (2, 3): the value jumps from 1 to 3 at time 1.
const std::vector<double> kJump = {0, 0, 1, 1, 1, 3, 2, 3};

TEST_F(TimeTables, AJumpHappensExactlyAtItsEvent) {
    const double id = plain(0, 0, kJump, 4, 2);
    EXPECT_EQ(table(id).lastIndex[0], 1);
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{1});
    // Between events the first line is continued, whatever the time.
    EXPECT_DOUBLE_EQ(modellib::qorTableTimeValue(id, 2, 1.5, 0), 1.5);
    EXPECT_EQ(table(id).lastIndex[0], 1);
    // At the event the interval moves past the jump; nothing is left to arm.
    teststub::clearRegisteredTimeEvents();
    // Interval 3 runs from (1, 3) to (2, 3). It is the last one, so no further event is
    // registered, and time 5 continues its level line at 3.
    EXPECT_EQ(modellib::qorTableTimeValue(id, 2, 1, 1), 3);
    EXPECT_EQ(table(id).lastIndex[0], 3);
    EXPECT_TRUE(registeredTimeEvents().empty());
    EXPECT_EQ(modellib::qorTableTimeValue(id, 2, 5, 1), 3);
}

// Creation at 10 - 1e-6 takes the interval before 10 and arms 10, while an event evaluation at the
// same time counts 10 as reached and moves on. Without the tolerance, an event arriving slightly
// early would arm the same breakpoint again.
TEST_F(TimeTables, EventsCompareWithARelativeToleranceCreationExactly) {
    const std::vector<double> rows = {0, 0, 10, 1, 20, 4, 30, 9};
    // Creation just below a breakpoint keeps the interval before it.
    const double id = plain(10 - 1e-6, 0, rows, 4, 2);
    EXPECT_EQ(table(id).lastIndex[0], 1);
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{10});
    // An event evaluation there counts as having reached it.
    teststub::clearRegisteredTimeEvents();
    EXPECT_NEAR(modellib::qorTableTimeValue(id, 2, 10 - 1e-6, 1), 1, 1e-6);
    EXPECT_EQ(table(id).lastIndex[0], 2);
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{20});
    // Not reached: the same breakpoint again.
    teststub::clearRegisteredTimeEvents();
    EXPECT_DOUBLE_EQ(modellib::qorTableTimeValue(id, 2, 15, 1), 2.5);
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{20});
    // Created at a jump: the interval after it.
    const double jump = plain(1, 0, kJump, 4, 2);
    EXPECT_EQ(table(jump).lastIndex[0], 3);
}

// Compares with a 1-D spline over the same points. The last argument 1 makes each call an event
// evaluation; with 0 the times beyond 1 would still use the first cubic.
TEST_F(TimeTables, SplineTimeTableUsesTheInnerAkimaCubics) {
    const std::vector<double> rows = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16, 5, 25};
    const double spline = plain(0, 1, rows, 6, 2);
    const double oneD = create(1, 1, rows, 6, 2);
    teststub::setEventFlag(1);
    for (double t : {0.0, 0.5, 1.0, 2.5, 4.9}) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(modellib::qorTableTimeValue(spline, 2, t, 1),
                    modellib::qorTable1DValue(oneD, 2, t), 1e-13);
    }
}

TEST_F(TimeTables, EqualFirstTimes) {
    const std::vector<double> rows = {0, 0, 0, 5, 1, 6};
    const double id = plain(0, 0, rows, 3, 2);
    EXPECT_EQ(table(id).lastIndex[0], 2);  // exact search: past the jump
    // Puts the table back on the interval between the two equal times, which has no length to
    // divide by. The plain table reports an error, whereas the extrapolated one below returns 5,
    // the value of the second point.
    table(id).lastIndex[0] = 1;
    EXPECT_EQ(errorOf([&] { modellib::qorTableTimeValue(id, 2, 0, 0); }),
              "The values of the first column of table \"NoName(3,2)\" are\nNOT STRICT "
              "monotonically increasing because\n   NoName(1,1) (=  0.000000000000000e+00) >=\n   "
              "NoName(2,1) (=  0.000000000000000e+00).\n");
    const int ex = extrapolated(0, 0, 0, 1, rows, 3, 2);
    modellib::tableStore().tables[ex].lastIndex[0] = 1;
    EXPECT_EQ(modellib::qorTableTimeValueExtrapolated(ex, 2, 0), 5);
}

TEST_F(TimeTables, ChecksOfTheTimeTables) {
    const double id = plain(0, 0, kJump, 4, 2);
    table(id).tableName = "j";
    const double oneD = create(1, 0, {0, 0, 1, 1}, 2, 2);
    EXPECT_EQ(errorOf([&] { modellib::qorTableTimeValue(id, 3, 0, 0); }),
              "Table \"j(4,2)\" is used for time-interpolation\nin column 3, which is out of "
              "range.\n");
    EXPECT_EQ(errorOf([&] { modellib::qorTableTimeValueExtrapolated(static_cast<int>(oneD), 2, 0); }),
              "Table \"NoName(2,2)\" is not defined for time-interpolation\n(table defined for "
              "1D-interpolation).\n");
    EXPECT_EQ(errorOf([] { modellib::qorTableTimeValue(7, 2, 0, 0); }),
              "ID (= 7) of a table is not in the range 0 .. 1\n");
    EXPECT_EQ(errorOf([&] { extrapolated(0, 0, 0, 3, kJump, 4, 2); }),
              "Extrapolation argument for table \"NoName(4,2)\"\nis 3, which is wrong (should be 0, "
              "1 or 2).\n");
    EXPECT_EQ(modellib::tableStore().lastTableId, 2);  // created before the check
    // Both arguments are wrong here, and the message shows that nipoType is checked before the
    // extrapolation.
    EXPECT_EQ(errorOf([&] { extrapolated(0, 0, 2, 3, kJump, 4, 2); }),
              "Argument 1 (nipoType=2) of function \"qorTableInit\"\nhas to be 0 (linear), or 1 "
              "(spline)\n");
}

// The abscissae i * i + 0.5 run from 0.5 to 81.5. The last one is element 18 of the row-major
// array but element 9 of the column-major one, so mixing up the orders would show.
TEST_F(TimeTables, FirstAndLastAbscissaInBothStorageOrders) {
    std::vector<double> rows;
    for (int i = 0; i < 10; ++i) {
        rows.push_back(i * i + 0.5);
        rows.push_back(-i);
    }
    const std::vector<double> cols = tabletest::columnMajor(rows, 10, 2);
    const double a = modellib::qorTableInit(1, 0, "NoName", "NoName", rows.data(), 10, 2, 0);
    const double b = modellib::qorTableInit(0, 0, "NoName", "NoName", cols.data(), 10, 2, 1);
    (void)modellib::qorTableInit(1, 0, "NoName", "NoName", rows.data(), 10, 2, 0);
    for (double id : {a, b}) {
        EXPECT_EQ(modellib::qorTableFirstAbscissa(static_cast<int>(id)), 0.5);
        EXPECT_EQ(modellib::qorTableLastAbscissa(static_cast<int>(id)), 81.5);
    }
    EXPECT_EQ(errorOf([] { modellib::qorTableFirstAbscissa(5); }),
              "ID (= 5) of a table is not in the range 0 .. 2\n");
}

// Table time counts from the start time 10, so the points at 0, 2 and 4 fall on 10, 12 and 14. The
// value is 0 before the start and stays at 7 after the last point.
TEST_F(TimeTables, HoldBeforeTheStartTimeAndAfterTheLastPoint) {
    const std::vector<double> rows = {0, 1, 2, 3, 4, 7};
    const int id = extrapolated(0, 10, 0, 0, rows, 3, 2);
    const modellib::QorTable& t = modellib::tableStore().tables[id];
    EXPECT_EQ(t.timeState, modellib::kBeforeStart);
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{10});
    EXPECT_EQ(modellib::qorTableTimeValueExtrapolated(id, 2, 5), 0);
    teststub::clearRegisteredTimeEvents();
    EXPECT_EQ(atEvent(id, 5), 0);  // still before the start: the start is armed again
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{10});
    teststub::clearRegisteredTimeEvents();
    EXPECT_EQ(atEvent(id, 10), 1);
    EXPECT_EQ(t.timeState, modellib::kInsideTable);
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{12});
    EXPECT_DOUBLE_EQ(modellib::qorTableTimeValueExtrapolated(id, 2, 11), 2);
    EXPECT_EQ(atEvent(id, 12), 3);
    EXPECT_DOUBLE_EQ(modellib::qorTableTimeValueExtrapolated(id, 2, 13), 5);
    teststub::clearRegisteredTimeEvents();
    EXPECT_EQ(atEvent(id, 14), 7);
    EXPECT_EQ(t.timeState, modellib::kAfterLastPoint);
    EXPECT_TRUE(registeredTimeEvents().empty());
    EXPECT_EQ(modellib::qorTableTimeValueExtrapolated(id, 2, 100), 7);

    // A first time point after the start: row 1 is held until it.
    const int late = extrapolated(0, 10, 0, 0, {2, 1, 3, 5}, 2, 2);
    // Discards the event registered at creation. The next one is at 12, the start time 10 plus the
    // first table time 2.
    teststub::clearRegisteredTimeEvents();
    EXPECT_EQ(atEvent(late, 10), 1);
    EXPECT_EQ(modellib::tableStore().tables[late].timeState, modellib::kBeforeFirstPoint);
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{12});
}

// With start time 1 the points lie at 1, 2 and 3. Time 3.5 is table time 2.5, and the last
// interval has slope 1, so the value is 3 + 0.5; time 6 gives 3 + 3.
TEST_F(TimeTables, LinearExtrapolationContinuesTheEndIntervals) {
    const int id = extrapolated(0, 1, 0, 1, {0, 0, 1, 2, 2, 3}, 3, 2);
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{1});
    EXPECT_EQ(atEvent(id, 1), 0);
    EXPECT_DOUBLE_EQ(atEvent(id, 2.5), 2.5);
    teststub::clearRegisteredTimeEvents();
    EXPECT_DOUBLE_EQ(atEvent(id, 3.5), 3.5);  // past the last point: no event
    EXPECT_TRUE(registeredTimeEvents().empty());
    EXPECT_DOUBLE_EQ(modellib::qorTableTimeValueExtrapolated(id, 2, 6), 6);
}

// The period is 2, the span of the first column. At each step the evaluation arms one event, the
// next breakpoint, also across the end of a period.
TEST_F(TimeTables, PeriodicTablesRepeatWithEveryBreakpointArmed) {
    const std::vector<double> rows = {0, 0, 1, 10, 2, 0};
    const int id = extrapolated(0, 0, 0, 2, rows, 3, 2);
    const modellib::QorTable& t = modellib::tableStore().tables[id];
    EXPECT_EQ(registeredTimeEvents(), std::vector<double>{1});
    std::vector<double> armed, values;
    for (double time = 1; time <= 6; time += 1) {
        teststub::clearRegisteredTimeEvents();
        values.push_back(atEvent(id, time));
        ASSERT_EQ(registeredTimeEvents().size(), 1u) << time;
        armed.push_back(registeredTimeEvents()[0]);
        if (time == 5) {
            // Two periods have passed, so 5.25 is table time 1.25, on the line falling from 10 to
            // 0, which gives 7.5.
            EXPECT_EQ(t.timeOffset, 4);
            EXPECT_DOUBLE_EQ(modellib::qorTableTimeValueExtrapolated(id, 2, 5.25), 7.5);
        }
    }
    EXPECT_EQ(armed, (std::vector<double>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(values, (std::vector<double>{10, 0, 10, 0, 10, 0}));

    // Created in the middle of a later period.
    const int later = extrapolated(7.5, 0, 0, 2, rows, 3, 2);
    // 7.5 is three periods plus 1.5: the offset is 6, and halfway down the falling line the value
    // is 5.
    EXPECT_EQ(modellib::tableStore().tables[later].timeOffset, 6);
    EXPECT_DOUBLE_EQ(modellib::qorTableTimeValueExtrapolated(later, 2, 7.5), 5);
}

}  // namespace
