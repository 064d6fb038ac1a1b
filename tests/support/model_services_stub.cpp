// Test stand-ins for the services of the co-simulation unit and the generated
// model. Tests steer them through the setters below; declare the ones a test
// uses in that test file:
//
//   namespace teststub {
//   void setModelTime(double t);
//   void setHostTimer(fmu::HostTimer timer);
//   void setEventFlag(int flag);
//   void setPreviousTime(double t);
//   const std::vector<double>& registeredTimeEvents();
//   void clearRegisteredTimeEvents();
//   int resetModelInstanceCalls();
//   using DsblockCall = void (*)(int*, int*, double*, double*, double*, double*, double*,
//                                int*, int*, double*, double*, double*, double*, double*,
//                                int*, void*, int*);
//   void setDsblockCall(DsblockCall call);
//   using BlockB = void (*)(int*, int*, int*, int*, double*, double*, double*, double*, int*,
//                           int*, double*, int*, char**, int*);
//   void setBlockB(BlockB call);
//   void resetModelServices();
//   }

#include <vector>

#include "fmu/model_services.h"
#include "kernel/clock.h"
#include "modellib/delay.h"

namespace teststub {

using DsblockCall = void (*)(int*, int*, double*, double*, double*, double*, double*, int*, int*,
                             double*, double*, double*, double*, double*, int*, void*, int*);
using BlockB = void (*)(int*, int*, int*, int*, double*, double*, double*, double*, int*, int*,
                        double*, int*, char**, int*);

namespace {

// Everything the stand-ins remember, per test process.
struct ModelServicesStub {
    double time = 0;
    int status = 0;
    fmu::HostTimer hostTimer = nullptr;
    int eventFlag = 0;
    double previousTime = 0;
    std::vector<double> registered;
    int resetCalls = 0;
    DsblockCall dsblockCall = nullptr;
    BlockB blockB = nullptr;
};

ModelServicesStub& stub() {
    static ModelServicesStub s;
    return s;
}

}  // namespace

void setModelTime(double t) { stub().time = t; }
void setHostTimer(fmu::HostTimer timer) { stub().hostTimer = timer; }
void setEventFlag(int flag) { stub().eventFlag = flag; }
void setPreviousTime(double t) { stub().previousTime = t; }
const std::vector<double>& registeredTimeEvents() { return stub().registered; }
void clearRegisteredTimeEvents() { stub().registered.clear(); }
int resetModelInstanceCalls() { return stub().resetCalls; }
void setDsblockCall(DsblockCall call) { stub().dsblockCall = call; }
void setBlockB(BlockB call) { stub().blockB = call; }
void resetModelServices() { stub() = ModelServicesStub{}; }

}  // namespace teststub

namespace fmu {

double modelTime() { return teststub::stub().time; }

int* modelStatusAddress() { return &teststub::stub().status; }

double timerCounter(double* start, int elapsed) {
    auto& s = teststub::stub();
    if (s.hostTimer != nullptr) return s.hostTimer(start, elapsed);
    const double now = static_cast<double>(kernel::monotonicMs());
    if (elapsed == 0) {
        if (start != nullptr) *start = now;
        return now;
    }
    return 0.001 * (now - (start != nullptr ? *start : 0.0));
}

void modelDsblockCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                      double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                      double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    auto& s = teststub::stub();
    if (s.dsblockCall != nullptr) {
        s.dsblockCall(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z, timeEventBlock,
                      runFlagsBlock, extra, ierr);
        return;
    }
    if (ierr != nullptr) *ierr = 0;
}

void blockB(int* iopt, int* info, int* sig, int* dim, double* time, double* x, double* xd,
            double* dp, int* ip, int* lp, double* rw, int* iw, char** sp, int* ierr) {
    auto& s = teststub::stub();
    if (s.blockB != nullptr) {
        s.blockB(iopt, info, sig, dim, time, x, xd, dp, ip, lp, rw, iw, sp, ierr);
        return;
    }
    if (ierr != nullptr) *ierr = 0;
}

void setJacobianArgsNoStatus(ModelInstance*, double*, double*, double*, double*, int, int, int,
                             double*, int*, int*, int) {}

ModelProfilingRecord* modelProfilingRecords(ModelInstance*, int* count) {
    if (count != nullptr) *count = 0;
    return nullptr;
}

void modelNonlinearStatistics(int* m, const int** residues, const int** jacobians,
                              const int** calls, int* timersFlag) {
    if (m != nullptr) *m = 0;
    if (residues != nullptr) *residues = nullptr;
    if (jacobians != nullptr) *jacobians = nullptr;
    if (calls != nullptr) *calls = nullptr;
    if (timersFlag != nullptr) *timersFlag = 0;
}

// Like the model's reset, this releases the delay buffers.
void resetModelInstance() {
    ++teststub::stub().resetCalls;
    modellib::delayFreeAll();
}

void modelDimensions(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                     int* n9, int* n10, int* n11) {
    for (int* p : {n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11})
        if (p != nullptr) *p = 0;
}

void modelSetPointers(double*, double*, double*, double*, double*, int*, int*, double*, double*,
                      double*, double*, double*, int*, void*, int, int, int) {}

// Records the request; the stand-in keeps no event calendar of its own.
double registerTimeEvent(double t) {
    teststub::stub().registered.push_back(t);
    return t;
}

int modelEventFlag() { return teststub::stub().eventFlag; }

double modelPreviousTime() { return teststub::stub().previousTime; }

}  // namespace fmu
