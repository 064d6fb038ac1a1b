#pragma once
// spatialDistribution: a quantity transported along a domain of length 1.
// The points of the profile live in a row of the run's delay table (times:
// positions fixed to the material, values: the transported values); the
// domain occupies [c, c+1] with c = -x for the transport distance x, so that
// a positive velocity moves the domain towards smaller positions. In that
// direction in0 enters at the left end and out1 is read at the right end;
// in the negative direction in1 enters at the right end and out0 is read at
// the left end. A row without a ring passes the inflows through.

#include "modellib/array_descriptors.h"

namespace kernel {
struct KernelState;
}

namespace modellib {

// A new buffer holding the constant value over [position, position+1]; the
// ring size (at least 5) gives N = size/10 cell centres between the ends.
// Returns the row.
int spatialDistributionInit(double bufferSize, double position, double value);
// A buffer holding the profile initialValues at position + initialPoints
// (vectors of one length; else a model assertion). Returns the row.
int spatialDistributionInitPoints(int bufferSize, double position, int ignored,
                                  RealArray initialPoints, RealArray initialValues);
// Enters the inflow at the moving end, dropping the points that left the
// domain at the other end and thinning a full ring.
void spatialDistributionShift(double in0, double in1, double c, int positiveVelocity, int row);
// The value arriving at the outflow end, interpolated in the profile.
void spatialDistributionRead(double in0, double in1, double c, int positiveVelocity, int row,
                             double* out0, double* out1);
// Shift when update is not 0, then read.
void spatialDistributionStep(double in0, double in1, double c, int positiveVelocity, int row,
                             double* out0, double* out1, int update);
void spatialDistributionStepAlways(double in0, double in1, double c, int positiveVelocity, int row,
                                   double* out0, double* out1);

struct SpatialDistributionOutputs {
    double out0 = 0;
    double out1 = 0;
};
// The entry of generated code: a step with c = -x.
SpatialDistributionOutputs spatialDistributionStepRecord(int row, double in0, double in1, double x,
                                                         int positiveVelocity, int update);

// Position of point index of the row in that state; 1e100 without a state,
// for a row without a ring and for an index outside the ring.
double spatialPointPosition(kernel::KernelState* state, int row, int index);

}  // namespace modellib
