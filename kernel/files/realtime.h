#pragma once
// The realtime connection (grid 5), which this system does not have.

namespace kernel {

// The stand-alone program refuses grid 5 with realtimeNotAvailable (error
// message, result 1); both row hooks answer 1; extCloseHook does nothing.
int realtimeNotAvailable();
int realtimeRowHook(const double* row);
int realtimeRowParamHook(const double* row, const double* parameters, const double* nextClockTime);
void extCloseHook();

}  // namespace kernel
