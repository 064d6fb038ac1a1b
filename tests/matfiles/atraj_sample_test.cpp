// Curve sampling: stored points handed out directly, resampling with both
// sides of every discontinuity, the span, and termination on small data.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "matfiles/atraj.h"
#include "tests/matfiles/atraj_test_build.h"

namespace {

using namespace matfiles;
using atrajtest::build;
using atrajtest::TrajPtr;

// A run from 0 to 10 with an event at 5: y = 2t before it and 2t + 10 after.
// "s" is y with spline interpolation, "ms" its negation, "my" the negated
// linear y; "k" is a constant in data_1.
TrajPtr eventRun() {
    std::vector<double> t;
    std::vector<double> y;
    for (int i = 0; i <= 10; ++i) {
        t.push_back(i);
        y.push_back(2.0 * i + (i > 5 ? 10 : 0));
        if (i == 5) {
            t.push_back(5);
            y.push_back(20);
        }
    }
    return build(AtrajDataType::kDouble, {"Time", "k", "y", "s", "ms", "my"},
                 {{0, 1, 0, -1}, {1, 2, 0, 0}, {2, 2, 0, -1}, {2, 2, 1, -1}, {2, -2, 2, -1}, {2, -2, 0, -1}},
                 {{{0, 10}, {3, 3}}, {t, y}});
}

double expected(double x, bool right) { return 2 * x + (x > 5 || (x == 5 && right) ? 10 : 0); }

// Owns arrays handed out with result 1.
struct Sampled {
    int rc = -1;
    int n = 0;
    double* x = nullptr;
    double* y = nullptr;
    ~Sampled() {
        if (rc == 1) {
            delete[] x;
            delete[] y;
        }
    }
};

TEST(AtrajSample, StoredColumnsAreHandedOut) {
    TrajPtr t = eventRun();
    Sampled s;
    s.rc = atrajSampleD(t.get(), "Time", "y", &s.n, &s.x, &s.y);
    ASSERT_EQ(s.rc, 0) << amatMessage();
    EXPECT_EQ(s.n, 12);
    EXPECT_EQ(s.x, static_cast<double*>(t->data[1].data));
    EXPECT_EQ(s.x[6], 5.0);
    EXPECT_EQ(s.y[6], 20.0);

    // The constant over time: data_1's rows with its abscissa as y.
    Sampled c;
    c.rc = atrajSampleD(t.get(), "k", "Time", &c.n, &c.x, &c.y);
    ASSERT_EQ(c.rc, 0) << amatMessage();
    EXPECT_EQ(c.n, 2);
    EXPECT_EQ(std::vector<double>(c.x, c.x + 2), (std::vector<double>{3, 3}));
    EXPECT_EQ(std::vector<double>(c.y, c.y + 2), (std::vector<double>{0, 10}));

    // A negated signal is copied.
    Sampled m;
    m.rc = atrajSampleAbscissaD(t.get(), "my", &m.n, &m.x, &m.y);
    ASSERT_EQ(m.rc, 1) << amatMessage();
    ASSERT_EQ(m.n, 12);
    EXPECT_EQ(m.x[11], 10.0);
    EXPECT_EQ(m.y[11], -30.0);
}

TEST(AtrajSample, ResamplingKeepsBothSidesOfTheEvent) {
    for (const char* name : {"s", "ms"}) {
        SCOPED_TRACE(name);
        const double sign = std::string(name) == "ms" ? -1 : 1;
        TrajPtr t = eventRun();
        Sampled s;
        s.rc = atrajSampleD(t.get(), "Time", name, &s.n, &s.x, &s.y);
        ASSERT_EQ(s.rc, 1) << amatMessage();
        EXPECT_EQ(s.n, 202);  // 201 grid points, one dropped at the event, both limits added
        EXPECT_EQ(s.x[0], 0.0);
        EXPECT_EQ(s.x[s.n - 1], 10.0);
        int atEvent = 0;
        for (int i = 0; i < s.n; ++i) {
            if (i > 0) {
                EXPECT_GE(s.x[i], s.x[i - 1]);
            }
            const bool right = s.x[i] == 5.0 && atEvent++ > 0;
            EXPECT_NEAR(s.y[i], sign * expected(s.x[i], right), 1e-9) << i;
        }
        EXPECT_EQ(atEvent, 2);
    }
}

TEST(AtrajSample, WithoutEventsTheGridIsSampled) {
    TrajPtr t = build(AtrajDataType::kDouble, {"t", "y"}, {{0, 1, 0, -1}, {1, 2, 2, 0}}, {{{0, 1, 2, 4}, {0, 1, 2, 4}}});
    atrajSetSampleCount(t.get(), 9);
    Sampled s;
    s.rc = atrajSampleAbscissaD(t.get(), "y", &s.n, &s.x, &s.y);
    ASSERT_EQ(s.rc, 1) << amatMessage();
    ASSERT_EQ(s.n, 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(s.x[i], 0.5 * i);
        EXPECT_NEAR(s.y[i], 0.5 * i, 1e-12);
    }
}

TEST(AtrajSample, SpanKeepsTheEnd) {
    TrajPtr t = eventRun();
    Sampled s;
    s.rc = atrajSampleSpan(t.get(), "Time", 0, "s", 3, &s.n, &s.x, &s.y, 1.0);
    ASSERT_EQ(s.rc, 1) << amatMessage();
    EXPECT_EQ(s.n, 201);
    EXPECT_EQ(s.x[0], 9.0);
    EXPECT_EQ(s.x[s.n - 1], 10.0);
    EXPECT_NEAR(s.y[0], 28.0, 1e-9);
}

TEST(AtrajSample, SmallDataTerminatesWithinTheArrays) {
    // One row: a single point; two signals of different matrices, both
    // interpolated, over ranges that do not divide evenly.
    TrajPtr one = build(AtrajDataType::kDouble, {"t", "y"}, {{0, 1, 0, -1}, {1, 2, 1, 0}}, {{{3}, {7}}});
    Sampled s;
    s.rc = atrajSampleAbscissaD(one.get(), "y", &s.n, &s.x, &s.y);
    ASSERT_EQ(s.rc, 1) << amatMessage();
    ASSERT_EQ(s.n, 1);
    EXPECT_EQ(s.x[0], 3.0);
    EXPECT_EQ(s.y[0], 7.0);

    for (int k = 1; k <= 30; ++k) {
        const double end = 0.1 * k;
        TrajPtr t = build(AtrajDataType::kDouble, {"t", "a", "b"}, {{0, 1, 0, -1}, {1, 2, 1, 0}, {2, 2, 3, 0}},
                          {{{0, end / 3, end / 3, end}, {0, 1, 2, 3}}, {{0.05, end / 2, end / 2, end}, {1, 2, 3, 4}}});
        atrajSetSampleCount(t.get(), 7);
        Sampled p;
        p.rc = atrajSampleD(t.get(), "a", "b", &p.n, &p.x, &p.y);
        ASSERT_EQ(p.rc, 1) << amatMessage();
        EXPECT_GE(p.n, 7);
        EXPECT_LE(p.n, 7 + 2 * 2);
    }
}

TEST(AtrajSample, SinglePrecisionFamily) {
    TrajPtr t = build(AtrajDataType::kReal, {"t", "y", "z"}, {{0, 1, 0, -1}, {1, 2, 0, 0}, {1, 3, 1, 0}},
                      {{{0, 1, 1, 2}, {0, 1, 3, 4}, {0, 2, 4, 6}}});
    int n = 0;
    float* x = nullptr;
    float* y = nullptr;
    ASSERT_EQ(atrajSampleAbscissaR(t.get(), "y", &n, &x, &y), 0) << amatMessage();
    EXPECT_EQ(n, 4);
    EXPECT_EQ(y, static_cast<float*>(t->data[0].data) + 4);

    atrajSetSampleCount(t.get(), 5);
    ASSERT_EQ(atrajSampleR(t.get(), "t", "z", &n, &x, &y), 1) << amatMessage();
    // 5 grid points, the one at the jump replaced by its two limits.
    ASSERT_EQ(n, 6);
    const std::vector<float> xs(x, x + n);
    const std::vector<float> ys(y, y + n);
    delete[] x;
    delete[] y;
    EXPECT_EQ(xs, (std::vector<float>{0, 0.5f, 1, 1, 1.5f, 2}));
    EXPECT_EQ(ys, (std::vector<float>{0, 1, 2, 4, 5, 6}));
}

TEST(AtrajSample, Failures) {
    TrajPtr t = eventRun();
    int n = 0;
    double* x = nullptr;
    double* y = nullptr;
    EXPECT_EQ(atrajSampleD(t.get(), "Time", "nope", &n, &x, &y), 2);
    EXPECT_STREQ(amatMessage(), "Signal \"nope\" is not contained in trajectory.\n");
    EXPECT_EQ(atrajSampleIndex(t.get(), "Time", 0, "s", 9, &n, &x, &y), 2);
    EXPECT_STREQ(amatMessage(), "Signal \"s\" is not contained in trajectory.\n");
    EXPECT_EQ(atrajSampleAbscissaD(nullptr, "s", &n, &x, &y), 2);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
    TrajPtr empty(atrajNew(1, AtrajDataType::kDouble));
    EXPECT_EQ(atrajSampleAbscissaD(empty.get(), "s", &n, &x, &y), 2);
    EXPECT_STREQ(amatMessage(), "Trajectory has no signals and is empty.\n");
    float* fx = nullptr;
    float* fy = nullptr;
    EXPECT_EQ(atrajSampleAbscissaR(empty.get(), "s", &n, &fx, &fy), 2);
    // Resampling in single precision needs float data.
    EXPECT_EQ(atrajSampleR(t.get(), "Time", "s", &n, &fx, &fy), 2);
    EXPECT_STREQ(amatMessage(), "Signal \"s\" has not type \"realMatrix\".\n");
}

}  // namespace
