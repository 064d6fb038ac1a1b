#pragma once
// Test stand-ins for the services of the layers above the kernel: the stub
// installs itself as the process's services table, and tests steer it with
// the setters below. The model's own calls go through the entry table, whose
// time-event slot a test fills with registerTimeEvent.

#include <vector>

namespace teststub {

using HostTimer = double (*)(double* start, int elapsed);

void setModelTime(double t);
// A host timer answers every timerCounter call; null: the millisecond clock.
void setHostTimer(HostTimer timer);
void setEventFlag(int flag);
void setPreviousTime(double t);
// Calls of the services' resetModelInstance so far.
int resetModelInstanceCalls();
// Runs at every resetModelInstance call (null: nothing), as a model's reset
// releases what the run holds.
void setResetAction(void (*action)());
// The status word the stub hands out as the model's.
int& modelStatus();

// An entry-table time-event slot that records each request and keeps it.
double registerTimeEvent(double t);
const std::vector<double>& registeredTimeEvents();
void clearRegisteredTimeEvents();

// Forgets everything set and installs the stub as the services table again.
void resetModelServices();

}  // namespace teststub
