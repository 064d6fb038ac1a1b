/*
 * Drives a profile that moves through a domain of length 1, stored as positions and values in a
 * ring of points. An init call returns the row that later calls take. For a displacement x the
 * domain runs from c = -x to c + 1: with positive set, in0 enters at c and out1 is read from the
 * profile at c + 1; otherwise in1 enters at c + 1 and out0 is read at c. With update 0 the stored
 * points stay as they are. The fixture looks into the ring through the kernel state, so the tests
 * see the points as well as the outputs.
 */
#include "modellib/delay_state.h"
#include "modellib/spatial_distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "modellib/delay.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_evaluation.h"

namespace {

class Spatial : public testsupport::FreshKernelState {
protected:
    void TearDown() override {
        // The rings are reached through state(), so they are freed before the base class tears
        // down.
        modellib::delayFreeAll();
        FreshKernelState::TearDown();
    }
    modellib::DelayBuffer& ring(int row) { return modellib::delayGroup(state()).delays[row]; }
    // Positions and values from first to last.
    std::vector<double> positions(int row) { return used(row, true); }
    std::vector<double> values(int row) { return used(row, false); }
    int points(int row) { return static_cast<int>(positions(row).size()); }

private:
    // Walks the ring from first to last and wraps at size, so the result is in profile order even
    // when first lies behind last in memory. The row must already have a ring, because a point is
    // read before any test.
    std::vector<double> used(int row, bool times) {
        const modellib::DelayBuffer& b = ring(row);
        std::vector<double> v;
        for (int i = b.first;; i = (i + 1) % b.size) {
            v.push_back(times ? b.times[i] : b.values[i]);
            // Should last never be met, the walk ends with size + 1 entries, which a test
            // comparing the count with the ring's size will notice.
            if (i == b.last || static_cast<int>(v.size()) > b.size) break;
        }
        return v;
    }
};

// Updates by default; passing 0 for update only reads the outputs.
modellib::SpatialDistributionOutputs step(int row, double in0, double in1, double x, int positive,
                                          int update = 1) {
    return modellib::spatialDistributionStepRecord(row, in0, in1, x, positive, update);
}

TEST_F(Spatial, CreationPlacesCellCentresBetweenTheEnds) {
    const int row = modellib::spatialDistributionInit(100, 0, 2);
    const modellib::DelayBuffer& b = ring(row);
    EXPECT_EQ(b.last, 13);
    EXPECT_EQ(b.first, 0);
    EXPECT_EQ(b.current, 1);
    EXPECT_EQ(b.maxDelay, 1);
    std::vector<double> expected = {0, 1e-9};
    // A ring of 100 gets ten cells with centres 0.05, 0.15 up to 0.95. With the two ends and their
    // neighbours 1e-9 inside, that makes 14 points, hence last is 13.
    for (int j = 0; j < 10; ++j) expected.push_back((j + 0.5) / 10);
    expected.push_back(1 - 1e-9);
    expected.push_back(1);
    const std::vector<double> p = positions(row);
    ASSERT_EQ(p.size(), expected.size());
    for (std::size_t k = 0; k < p.size(); ++k) EXPECT_DOUBLE_EQ(p[k], expected[k]) << k;
    EXPECT_EQ(values(row), std::vector<double>(14, 2.0));

    // No cell centres below ten points of ring; the ring never holds fewer than 5.
    for (double size : {9.0, 2.0}) {
        const int small = modellib::spatialDistributionInit(size, 3, -1);
        // The second argument places the left end, so the four end points lie around 3 and 4.
        EXPECT_EQ(positions(small), (std::vector<double>{3, 3 + 1e-9, 4 - 1e-9, 4}));
        EXPECT_GE(ring(small).size, 5);
    }
}

TEST_F(Spatial, AFreshBufferReadsItsInitialValueAtTheOutflow) {
    const int row = modellib::spatialDistributionInit(100, 0, 2);
    // The flow goes from left to right here: out0 repeats the inflow 7 and out1 shows the stored
    // 2. The second call swaps the roles.
    auto out = step(row, 7, 8, 0, 1, 0);
    EXPECT_EQ(out.out0, 7);
    EXPECT_EQ(out.out1, 2);
    out = step(row, 7, 8, 0, 0, 0);
    EXPECT_EQ(out.out0, 2);
    EXPECT_EQ(out.out1, 8);
}

TEST_F(Spatial, ReadsInterpolateTheProfileAndHitStoredPointsExactly) {
    double p[] = {0, 0.5, 1}, v[] = {1, 2, 3};
    int dims[] = {3};
    const modellib::RealArray points{1, dims, p}, vals{1, dims, v};
    const int row = modellib::spatialDistributionInitPoints(100, 0, 0, points, vals);
    EXPECT_DOUBLE_EQ(positions(row).front(), 0);
    EXPECT_EQ(values(row).front(), 1);
    double out0 = 0, out1 = 0;
    struct Case {
        double c;
        int positive;
        double out;
    } cases[] = {{-0.5, 1, 2}, {-0.25, 1, 2.5}, {0, 1, 3}, {0, 0, 1}, {0.25, 0, 1.5}, {0.5, 0, 2},
                 {-0.9, 1, 1.2}};
    // With positive set the profile is read at c + 1, otherwise at c. For c = -0.9 that is 0.1, a
    // fifth of the way from 0 to 0.5, so the result is 1 + 0.2 = 1.2.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c << " " << c.positive);
        modellib::spatialDistributionRead(-1, -2, c.c, c.positive, row, &out0, &out1);
        EXPECT_NEAR(c.positive != 0 ? out1 : out0, c.out, 1e-12);
        // The inflow side must hand back its input untouched, -1 on the left or -2 on the right.
        EXPECT_EQ(c.positive != 0 ? out0 : out1, c.positive != 0 ? -1 : -2);
    }
    // Reads and steps without update leave the points alone.
    const std::vector<double> before = positions(row);
    step(row, 9, 9, 0.3, 1, 0);
    step(row, 9, 9, -0.3, 0, 0);
    EXPECT_EQ(positions(row), before);
}

TEST_F(Spatial, InitialProfilesMustBeVectorsOfOneLength) {
    double p[] = {0, 1}, v[] = {1, 2};
    int two[] = {2}, matrix[] = {1, 2};
    // Runs the init inside evaluate and returns the error text, so each bad pair of descriptors
    // can be checked in one line.
    const auto error = [&](modellib::RealArray a, modellib::RealArray b) {
        return testsupport::evaluate([&] { modellib::spatialDistributionInitPoints(10, 0, 0, a, b); })
            .error;
    };
    EXPECT_EQ(error({2, matrix, p}, {1, two, v}),
              testsupport::failedCondition("Initial Points should be a vector", "initialPoints.ndims==1"));
    EXPECT_EQ(error({1, two, p}, {2, matrix, v}),
              testsupport::failedCondition("Initial Values should be a vector", "initialValues.ndims==1"));
    int one[] = {1};
    EXPECT_EQ(error({1, two, p}, {1, one, v}),
              testsupport::failedCondition("Initial Points and Values should have size",
                                           "initialPoints.dims[0]==initialValues.dims[0]"));
    int none[] = {0};
    // An empty profile is accepted and filled with 0 like a plain creation. A ring of 10 gets a
    // single cell, whose centre is 4 + 0.5.
    const int row = modellib::spatialDistributionInitPoints(10, 4, 0, {1, none, p}, {1, none, v});
    EXPECT_EQ(positions(row), (std::vector<double>{4, 4 + 1e-9, 4.5, 5 - 1e-9, 5}));
    EXPECT_EQ(values(row), std::vector<double>(5, 0.0));
}

TEST_F(Spatial, AnEndWithinTheSpacingMovesInsteadOfAddingAPoint) {
    const int row = modellib::spatialDistributionInit(100, 0, 2);
    step(row, 5, 0, 0.001, 1);  // c = -0.001: within 1.4/100 of the point at 1e-9
    EXPECT_EQ(points(row), 14);
    EXPECT_DOUBLE_EQ(positions(row).front(), -0.001);
    EXPECT_EQ(values(row).front(), 5);
    // Now c = -0.02 lies farther than 0.014 from the point at 1e-9, so a point is added. The first
    // index was 0, so the new point goes to the last slot of the ring.
    step(row, 6, 0, 0.02, 1);
    EXPECT_EQ(points(row), 15);
    EXPECT_DOUBLE_EQ(positions(row).front(), -0.02);
    EXPECT_EQ(ring(row).first, ring(row).size - 1);  // the ring wrapped

    const int right = modellib::spatialDistributionInit(100, 0, 2);
    // The mirrored case: the right end is c + 1, so x = -0.001 moves it to 1.001, and x = -0.02
    // then adds a point at 1.02.
    step(right, 0, 5, -0.001, 0);
    EXPECT_EQ(points(right), 14);
    EXPECT_DOUBLE_EQ(positions(right).back(), 1.001);
    step(right, 0, 6, -0.02, 0);
    EXPECT_EQ(points(right), 15);
    EXPECT_DOUBLE_EQ(positions(right).back(), 1.02);
}

// A ramp entering at one end arrives unchanged at the other once the domain
// has moved by its length: linear pieces of a line stay on the line.
TEST_F(Spatial, ARampIsTransportedThroughTheDomain) {
    for (int positive : {1, 0}) {
        SCOPED_TRACE(positive);
        const int row = modellib::spatialDistributionInit(1000, 0, 0);
        for (int k = 1; k <= 250; ++k) {
            const double s = 0.01 * k;  // distance moved
            const double x = positive != 0 ? s : -s;
            const auto out = step(row, s, s, x, positive);
            const double arrived = positive != 0 ? out.out1 : out.out0;
            // What leaves at distance s entered at s - 1, when the inflow was s - 1: at s = 1.5
            // the value is 0.5. Before s = 1 the initial zeros come out.
            const double expected = s < 1 ? 0 : s - 1;
            ASSERT_NEAR(arrived, expected, 1e-9) << s;
        }
    }
}

TEST_F(Spatial, AFullRingKeepsItsPointsInOrder) {
    for (int positive : {1, 0}) {
        SCOPED_TRACE(positive);
        const int row = modellib::spatialDistributionInit(20, 0, 0);
        // The 400 steps of 0.01 carry the content four domain lengths through a ring of only 20
        // points.
        for (int k = 1; k <= 400; ++k) {
            const double s = 0.01 * k;
            const double in = std::sin(3 * s);
            const auto out = step(row, in, in, positive != 0 ? s : -s, positive);
            const double arrived = positive != 0 ? out.out1 : out.out0;
            ASSERT_TRUE(std::isfinite(arrived));
            // The sine inflow and the zero start stay within 1, and interpolation between such
            // values cannot exceed it; a larger result would come from a wrong segment or from
            // extrapolation.
            ASSERT_LE(std::fabs(arrived), 1.0);
            const std::vector<double> p = positions(row);
            ASSERT_LE(static_cast<int>(p.size()), ring(row).size);
            // Equal neighbours are allowed, but a position must not fall below the one before it,
            // since reads look for the segment around a position.
            for (std::size_t i = 1; i < p.size(); ++i) ASSERT_LE(p[i - 1], p[i]) << k << " " << i;
        }
    }
}

TEST_F(Spatial, RowsWithoutARingPassTheInflowsThrough) {
    // No init has run in this test, so row 5 has no ring, and both inflows come out on their own
    // side whatever the direction.
    const auto out = step(5, 1.5, 2.5, 0.3, 1);
    EXPECT_EQ(out.out0, 1.5);
    EXPECT_EQ(out.out1, 2.5);
    double a = 0, b = 0;
    // The negative row has to be caught before it is used as an index.
    modellib::spatialDistributionStepAlways(3, 4, 0, 0, -1, &a, &b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
}

TEST_F(Spatial, PointPositionsOutsideTheRingAreFar) {
    const int row = modellib::spatialDistributionInit(100, 0, 2);
    // Index 2 is the first cell centre, after the end at 0 and its neighbour at 1e-9. The calls
    // below break one argument at a time, and 1e100 is returned instead of an error.
    EXPECT_DOUBLE_EQ(modellib::spatialPointPosition(&state(), row, 2), 0.05);
    EXPECT_EQ(modellib::spatialPointPosition(nullptr, row, 2), 1e100);
    EXPECT_EQ(modellib::spatialPointPosition(&state(), row, -1), 1e100);
    EXPECT_EQ(modellib::spatialPointPosition(&state(), row, ring(row).size), 1e100);
    EXPECT_EQ(modellib::spatialPointPosition(&state(), row + 1, 0), 1e100);
    EXPECT_EQ(modellib::spatialPointPosition(&state(), 5000, 0), 1e100);
}

}  // namespace
