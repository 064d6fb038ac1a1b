/*
 * Backs the kernel's services table with one record of remembered values, so a test's setters
 * decide what the kernel's calls return. The installed functions read that record at each call, so
 * a changed time or flag shows at once. The host timer is instead held in the table itself and
 * needs a new installation.
 */
#include "tests/support/model_services_stub.h"

#include "kernel/dsblock/model_services.h"

namespace teststub {
namespace {

// Everything the stand-ins remember, per test process.
struct ModelServicesStub {
    double time = 0;
    int status = 0;
    HostTimer hostTimer = nullptr;
    int eventFlag = 0;
    double previousTime = 0;
    std::vector<double> registered;
    int resetCalls = 0;
    void (*resetAction)() = nullptr;
};

// Built on first use, so the installation during static initialization finds it constructed.
ModelServicesStub& stub() {
    static ModelServicesStub s;
    return s;
}

double stubModelTime() { return stub().time; }
int* stubStatusAddress() { return &stub().status; }
void stubResetModelInstance() {
    // Counted before the action runs, so an action that reads the count sees its own call
    // included.
    ++stub().resetCalls;
    if (stub().resetAction != nullptr) stub().resetAction();
}
int stubEventFlag() { return stub().eventFlag; }
double stubPreviousTime() { return stub().previousTime; }

void install() {
    kernel::ModelServices services;
    services.modelTime = &stubModelTime;
    services.modelStatusAddress = &stubStatusAddress;
    services.timerCounter = stub().hostTimer;  // null: the kernel's millisecond clock
    services.resetModelInstance = &stubResetModelInstance;
    services.modelEventFlag = &stubEventFlag;
    services.modelPreviousTime = &stubPreviousTime;
    kernel::installModelServices(services);
}

// Every test program that links the stand-ins starts with them installed.
const bool installedAtLoad = (install(), true);

}  // namespace

void setModelTime(double t) { stub().time = t; }
void setHostTimer(HostTimer timer) {
    stub().hostTimer = timer;
    install();
}
void setEventFlag(int flag) { stub().eventFlag = flag; }
void setPreviousTime(double t) { stub().previousTime = t; }
int resetModelInstanceCalls() { return stub().resetCalls; }
void setResetAction(void (*action)()) { stub().resetAction = action; }
// The same int whose address the service returns, so a write from either side is visible to the
// other.
int& modelStatus() { return stub().status; }

double registerTimeEvent(double t) {
    // Repeated times are kept, in call order.
    stub().registered.push_back(t);
    return t;
}
const std::vector<double>& registeredTimeEvents() { return stub().registered; }
void clearRegisteredTimeEvents() { stub().registered.clear(); }

void resetModelServices() {
    (void)installedAtLoad;
    // Assigns in place, so addresses and references to the status and the event list stay valid
    // while their contents are cleared.
    stub() = ModelServicesStub{};
    // Takes a previously set host timer out of the table.
    install();
}

}  // namespace teststub
