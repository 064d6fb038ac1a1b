#pragma once
// Delay buffers of the model's delay() calls: time delays of continuous and of
// piecewise constant signals, numerical derivatives from past samples, and the
// "maxid" delays that are found by call order.
//
// Buffers are rings of (time, value) samples kept in the delay tables of the
// run's KernelState. Generated code keeps a buffer's id as a double; a bad id
// raises a model error (kernel/dsblock/model_errors.h), like every other failure here.

#include "modellib/delay_state.h"

namespace modellib {

// Ordinary delays. A new row holds the constant u reaching |maxDelay| + 1e6
// seconds into the past. bufferSize is the ring capacity (at least 5, so that
// thinning a full ring keeps history). Returns the row as a double.
double delayCreate(double maxDelay, double bufferSize, double time, double u);
// Stores a sample (discarding samples at or after time; a full ring is thinned).
double variableDelayStore(const double* id, const double* time, const double* u);
// The value at time - delayTime, interpolated (extrapolated beyond the newest
// sample). Refused while linearizing unless XOL_ENABLE_DELAY_LIN is set.
double variableDelayValue(const double* id, const double* delayTime, const double* time);
// Checks delayTime against maxDelay, stores u, returns the delayed value.
double variableDelay(double id, double delayTime, double maxDelay, double time, double u,
                     const char* name);
// Stores a sample without thinning (a full ring drops its oldest sample).
double delayStore(const double* id, const double* time, const double* u);

// Discrete delays: only changes of u are stored.
void discreteDelayStore(int row, double u, double time);
// Moves the cursor to the sample in force at x. Returns 1 and the time of the
// next change in *nextTime (may be null) when one exists, else 0.
int discreteDelaySearch(int row, double x, double* nextTime);
// Delayed value of a piecewise constant u; the row is created on the first
// call (*idHolder 0, then row + 1). With accept nonzero the sample is stored
// and searched; a pending change is registered as a time event (event flag 0)
// or, when none can be registered, reported by event flag 1.
double discreteDelayTimeEvents(double u, double delayTime, double* idHolder, int bufferSize,
                               double time, int accept, int* eventFlag);
// As above, with two crossing functions in place of time events; *changed is
// set to 1 when the search moved the cursor.
double discreteDelayCrossings(double u, double delayTime, double* idHolder, int bufferSize,
                              double time, int accept, double* distance, double ignored1,
                              double ignored2, double ignored3, double* crossing, int* changed);

// Numerical derivatives from 5-sample rings of the derivative table.
double derivativeBufferCreate(double time, double u);
double derivativeStore(const double* id, const double* time, const double* u);
double derivativeSlope(const double* id, const double* time);
double derivativeFromSamples(double id, double time, double u);
// The same two operations on a row of the delay table.
double delayTableDerivativeStore(const double* id, const double* time, const double* u);
double delayTableDerivativeSlope(const double* id, const double* time);

// maxid delays: during allocation every call site gets the next id in call
// order; afterwards the same ids are handed out again in the same order.
double maxidDelayId(double delayTime, double bufferSize, double u);
// Delayed value, clamped to the range of the two samples it interpolates.
double maxidDelayValue(const double* id, const double* time, const void* ignored1 = nullptr,
                       const void* ignored2 = nullptr);
double maxidDelay(double delayTime, double time, double u, double bufferSize);
double maxidDerivative(double time, double u);

// Releases every buffer of the run (maxid buffers too) and restores the table
// fields to their reset values.
void delayFreeAll();
// Closes the maxid allocation; the next evaluation hands out ids from 0.
void delayEndAllocation();
// Releases the maxid buffers and opens the allocation again.
void maxidDelayFreeAll();

// The live delay-table row with a ring, or null (for the spatialDistribution
// buffers, which treat a missing ring as pass-through).
DelayBuffer* findDelayRow(int row);

}  // namespace modellib
