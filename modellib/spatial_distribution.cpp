/*
 * Keeps a moving profile over the window from c to c + 1 as a ring of points, with positions in
 * times and their values in values. From first to last the positions are meant to ascend. An Init
 * function must create the row before the other calls can use it. Shift then enters the inflow at
 * one end of the window, and Read interpolates the outflow at the other. The index current carries
 * the search position from one Read to the next, so code that removes points has to keep it on a
 * remaining one.
 */
#include "modellib/spatial_distribution.h"

#include <cmath>

#include "kernel/dsblock/model_errors.h"
#include "kernel/state/instance.h"
#include "modellib/delay.h"

namespace modellib {
namespace {

constexpr double kCreationOffset = 1e-9;     // the points just inside both ends at creation
constexpr double kLeftEndOffset = 1e-8;      // a point kept just right of the left end
constexpr double kRightEndFraction = 0.999999999;  // and one just left of the right end
constexpr double kStartPointOffset = 1e-13;  // keeps a start profile's step at 0
constexpr double kSpacing = 1.4;             // / size: closer points are merged
constexpr double kWeight = 0.7;              // / size: weight of the oldest point when full
constexpr double kNoPoint = 1e100;

// Indexes wrap around the ring: with size 5, next of 4 is 0 and prev of 0 is 4.
int next(const DelayBuffer& b, int i) { return i + 1 > b.size - 1 ? 0 : i + 1; }
int prev(const DelayBuffer& b, int i) { return i - 1 < 0 ? b.size - 1 : i - 1; }

void setPoint(DelayBuffer& b, int i, double position, double value) {
    b.times[i] = position;
    b.values[i] = value;
}

// Negative direction: inflow v at the right end h = c + 1.
void shiftAtRightEnd(DelayBuffer& b, double v, double c) {
    const double h = c + 1;
    int L = b.last;
    int P = prev(b, L);
    // The end has stayed or moved back. An equal h only replaces the value of the last point; a
    // smaller h first gives up the points beyond it. With positions 0, 0.2, 0.6, 1 and h = 0.5,
    // the point at 0.6 becomes the new last one, at 0.5.
    if (b.times[L] >= h) {
        if (b.times[L] > h && L != b.first) {
            // Points beyond the end leave; at least three points stay.
            for (;;) {
                if (b.times[P] <= h) break;
                const int Q = prev(b, P);
                // P is the second point of the ring. It is pulled just inside the end with its
                // value kept, so that it stays between the first and the last point.
                if (Q == b.first) {
                    b.times[P] = c + kRightEndFraction;
                    break;
                }
                // The point at L is about to leave, so a search position resting on it moves
                // along.
                if (b.current == L) b.current = P;
                L = P;
                P = Q;
                if (L == b.first) break;
            }
        }
        setPoint(b, L, h, v);
        b.last = L;
        return;
    }
    // The test measures from the point before the last one. If h is still close to that, the last
    // point slides to h and no slot is used; with size 100 the limit is 0.014.
    if (std::fabs(b.times[P] - h) < kSpacing / b.size) {
        setPoint(b, L, h, v);
        return;
    }
    const int N = next(b, L);
    if (N != b.first) {
        b.last = N;
        setPoint(b, N, h, v);
        return;
    }
    // Full: keep the oldest point when it matters more than the newest one.
    if (std::fabs(v - b.values[N]) * kWeight / b.size >
        std::fabs(v - b.values[P]) + std::fabs(v - b.values[L])) {
        setPoint(b, L, h, v);
        return;
    }
    // Slot N belongs to the oldest point. Both current and first must step off it before it is
    // reused, and current goes first because its test needs the old value of first.
    if (b.current == b.first) b.current = next(b, b.first);
    b.first = next(b, b.first);
    b.last = N;
    setPoint(b, N, h, v);
}

// Positive direction: inflow v at the left end c.
void shiftAtLeftEnd(DelayBuffer& b, double v, double c) {
    // This mirrors shiftAtRightEnd: new points go in before first, in the slot prev gives, so the
    // ring still ascends from first to last. The branch below handles a left end that stayed or
    // moved right.
    int F = b.first;
    int N = next(b, F);
    if (c >= b.times[F]) {
        if (c > b.times[F] && F != b.last) {
            for (;;) {
                if (c <= b.times[N]) break;
                const int M = next(b, N);
                if (M == b.last) {
                    b.times[N] = c + kLeftEndOffset;
                    break;
                }
                if (b.current == F) b.current = N;
                F = N;
                N = M;
                if (F == b.last) break;
            }
        }
        setPoint(b, F, c, v);
        b.first = F;
        return;
    }
    if (std::fabs(b.times[N] - c) < kSpacing / b.size) {
        setPoint(b, F, c, v);
        return;
    }
    const int Q = prev(b, F);
    // When the slot before first is last, the ring is full, and the point at risk is the one
    // farthest from the inflow.
    if (Q != b.last) {
        b.first = Q;
        setPoint(b, Q, c, v);
        return;
    }
    if (std::fabs(v - b.values[Q]) * kWeight / b.size >
        std::fabs(v - b.values[N]) + std::fabs(v - b.values[F])) {
        setPoint(b, F, c, v);
        return;
    }
    if (b.current == b.last) b.current = prev(b, b.last);
    b.last = prev(b, b.last);
    b.first = Q;
    setPoint(b, Q, c, v);
}

// The profile at p, between the points before e and e (held beyond them).
double profileAt(const DelayBuffer& b, int e, double p) {
    const int k0 = prev(b, e);
    // These two tests also keep the divisor from being 0, as two points at one position are caught
    // by them. Between 0.2 with value 10 and 0.6 with value 30, p = 0.3 gives 10 + 20 * 0.1 / 0.4
    // = 15.
    if (b.times[k0] >= p) return b.values[k0];
    if (p >= b.times[e]) return b.values[e];
    return b.values[k0] +
           (b.values[e] - b.values[k0]) * (p - b.times[k0]) / (b.times[e] - b.times[k0]);
}

}  // namespace

int spatialDistributionInit(double bufferSize, double position, double value) {
    // The row number comes back as a double; adding 0.1 before the truncation keeps a value
    // slightly below a whole number from losing one.
    const int row = static_cast<int>(delayCreate(1, bufferSize, position + 1, value) + 0.1);
    DelayBuffer& b = *findDelayRow(row);
    // The ring holds at least 5 points, so the N + 4 points always fit.
    const int N = b.size / 10;
    setPoint(b, 0, position, value);
    setPoint(b, 1, position + kCreationOffset, value);
    // Size 50 gives N = 5 inner points at 0.1, 0.3, 0.5, 0.7 and 0.9 past position, nine points in
    // all. Below size 10, N is 0 and the loop does not divide.
    for (int j = 0; j < N; ++j) setPoint(b, 2 + j, position + (j + 0.5) / N, value);
    setPoint(b, N + 2, position + 1 - kCreationOffset, value);
    setPoint(b, N + 3, position + 1, value);
    b.first = 0;
    // The search starts at the second point because profileAt also needs the point before it.
    b.current = 1;
    b.last = N + 3;
    return row;
}

int spatialDistributionInitPoints(int bufferSize, double position, int, RealArray initialPoints,
                                  RealArray initialValues) {
    kernel::assertModel(initialPoints.ndims == 1, "initialPoints.ndims==1",
                        "Initial Points should be a vector");
    kernel::assertModel(initialValues.ndims == 1, "initialValues.ndims==1",
                        "Initial Values should be a vector");
    kernel::assertModel(initialPoints.dims[0] == initialValues.dims[0],
                        "initialPoints.dims[0]==initialValues.dims[0]",
                        "Initial Points and Values should have size");
    const int n = initialValues.dims[0];
    if (n < 1) return spatialDistributionInit(bufferSize, position, 0);
    const double* points = initialPoints.data;
    const double* values = initialValues.data;
    int row = -1;
    // The profile is built from right to left: the last point creates a flat window starting at
    // its position, then each earlier point enters as inflow at a left end moved further left.
    // This expects ascending points. For position 0, points {0, 1} and values {5, 7}, the ring
    // starts flat at 7 from 1 to 2, then 5 enters at 1e-13 and at 0.
    for (int i = n - 1; i >= 0; --i) {
        const double d = position + points[i];
        const double v = values[i];
        double out0, out1;
        if (i == n - 1) {
            row = spatialDistributionInit(bufferSize, d, v);
            continue;
        }
        if (i == 0 && points[0] == 0 && n > 1 && points[1] > kStartPointOffset)
            spatialDistributionStep(v, v, d + kStartPointOffset, 1, row, &out0, &out1, 1);
        spatialDistributionStep(v, v, d, 1, row, &out0, &out1, 1);
    }
    return row;
}

void spatialDistributionShift(double in0, double in1, double c, int positiveVelocity, int row) {
    DelayBuffer* b = findDelayRow(row);
    if (b == nullptr) return;
    if (positiveVelocity != 0)
        shiftAtLeftEnd(*b, in0, c);
    else
        shiftAtRightEnd(*b, in1, c);
}

void spatialDistributionRead(double in0, double in1, double c, int positiveVelocity, int row,
                             double* out0, double* out1) {
    DelayBuffer* found = findDelayRow(row);
    // For a row without a buffer the inputs pass straight through to the outputs.
    if (found == nullptr) {
        *out0 = in0;
        *out1 = in1;
        return;
    }
    DelayBuffer& b = *found;
    int e = b.current;
    if (positiveVelocity != 0) {
        // The outflow is at the right end. The search goes forward from the remembered point, then
        // back while the point before e still lies beyond p; it stops short of first so that e
        // keeps a predecessor.
        const double p = c + 1;
        while (p > b.times[e] && e != b.last) e = next(b, e);
        for (int k = prev(b, e); k != b.first && p < b.times[k]; k = prev(b, e)) e = k;
        b.current = e;
        *out0 = in0;
        *out1 = profileAt(b, e, p);
    } else {
        // Here the outflow is at the left end, and the comparisons are mirrored: a point exactly
        // at p is passed over, whereas the other branch stops at it.
        const double p = c;
        while (p >= b.times[e] && e != b.last) e = next(b, e);
        for (int k = prev(b, e); k != b.first && p <= b.times[k]; k = prev(b, e)) e = k;
        b.current = e;
        *out1 = in1;
        *out0 = profileAt(b, e, p);
    }
}

void spatialDistributionStep(double in0, double in1, double c, int positiveVelocity, int row,
                             double* out0, double* out1, int update) {
    // The shift has to come first so that the read sees the new inflow point. Without update the
    // points stay as they are, but the read still moves current.
    if (update != 0) spatialDistributionShift(in0, in1, c, positiveVelocity, row);
    spatialDistributionRead(in0, in1, c, positiveVelocity, row, out0, out1);
}

void spatialDistributionStepAlways(double in0, double in1, double c, int positiveVelocity, int row,
                                   double* out0, double* out1) {
    spatialDistributionStep(in0, in1, c, positiveVelocity, row, out0, out1, 1);
}

SpatialDistributionOutputs spatialDistributionStepRecord(int row, double in0, double in1, double x,
                                                         int positiveVelocity, int update) {
    SpatialDistributionOutputs out;
    // The window's left end is at -x: when x grows by 0.1, c falls by 0.1 and inflow enters on the
    // left, as positive velocity expects.
    spatialDistributionStep(in0, in1, -x, positiveVelocity, row, &out.out0, &out.out1, update);
    return out;
}

double spatialPointPosition(kernel::KernelState* state, int row, int index) {
    if (state == nullptr) return kNoPoint;
    const DelayGroup& g = delayGroup(*state);
    if (row < 0 || row > g.lastDelay || row >= kDelayRows) return kNoPoint;
    // The index is a raw slot of the ring, not a rank counted from first, and slots outside first
    // to last are returned as well.
    const DelayBuffer& b = g.delays[row];
    if (!b.block || index < 0 || index >= b.size) return kNoPoint;
    return b.times[index];
}

}  // namespace modellib
