/*
 * Connects the kernel to the model's default instance. modelEntryTable() installs the service
 * callbacks and returns the table of entry points, and DSblock calls made through it pass a
 * pointer check before they reach dsmodelDriver. Functions that take an instance accept null for
 * the default one, whereas the DSblock calls and the plain getters use the default instance
 * throughout. Resetting releases external objects and delay storage along with the event state.
 */
#include "model/model_instance.h"

#include <algorithm>
#include <cstring>

#include "kernel/dsblock/model_errors.h"
#include "kernel/dsblock/model_services.h"
#include "kernel/state/model_entry_table.h"
#include "model/declarations.h"
#include "model/dsmodel.h"
#include "model/time_events.h"
#include "modellib/delay.h"

namespace model {
namespace {

// The reference stays bound to the caller's object when one is given, so setters built on this
// change that instance and leave the default one alone.
ModelInstance& orDefault(ModelInstance* instance) {
    return instance != nullptr ? *instance : defaultModelInstance();
}

// The model's table with the slots that never change.
ModelEntryTable fixedSlots() {
    ModelEntryTable t;
    t.version = 12;
    t.registerTimeEvent = &registerTimeEvent;
    t.modelErrorHook = [] { kernel::modelError(""); };
    t.dsblockCall = &modelDsblockCall;
    t.dsblockRecordCall = &modelDsblockRecordCall;
    t.dsblockRecordCallFor = &modelDsblockCall;
    t.blockB = &blockB;
    t.dimensions = &modelDimensions;
    t.setPointers = &modelSetPointers;
    t.stopHook = nullptr;
    // The reset needs none of the run's blocks.
    t.reset = [](void*, double*, int*, void*) { resetModelInstance(); };
    return t;
}

constexpr const char* const kNoLibraries[] = {nullptr};

}  // namespace

// Gives the kernel plain function pointers into the model. The resetRunState callback clears only
// the nonlinear counters and the crossing prediction, not the instance.
void installUnitServices() {
    kernel::ModelServices s;
    s.modelTime = &modelTime;
    s.modelStatusAddress = &modelStatusAddress;
    s.timerCounter = &timerCounter;
    s.resetModelInstance = &resetModelInstance;
    s.modelNonlinearCounters = &modelNonlinearCounters;
    s.modelEventFlag = &modelEventFlag;
    s.modelPreviousTime = &modelPreviousTime;
    s.resetRunState = [] {
        zeroNonlinearCounters();
        resetCrossingPrediction();
    };
    kernel::installModelServices(s);
}

// Services are installed before the table is handed out, and again on each request. The table is a
// function-local static: its fixed slots are filled once, the others at every call, and the
// returned pointer stays valid and the same.
const ModelEntryTable* modelEntryTable() {
    installUnitServices();
    static ModelEntryTable table = fixedSlots();
    table.modelIdentifier = "marvektolenbusk";
    table.jacobianGroups = jacobianGroups();
    table.jacobianRows = jacobianRows();
    table.jacobianSave = jacobianSave();
    table.libraryNames = kNoLibraries;
    table.setJacobianArgs = &setJacobianArgsNoStatus;
    table.profilingRecords = &modelProfilingRecords;
    table.setJacobianArgsWithStatus = &setJacobianArgs;
    return &table;
}

double modelTime() { return defaultModelInstance().time; }
// Returns the time of the last start call, which initialize() stores; later calls do not move it.
double modelPreviousTime() { return defaultModelInstance().initialTime; }
int modelEventFlag() { return defaultModelInstance().eventFlag; }
// A nonzero value written here while the equations run becomes the call's status when they finish.
int* modelStatusAddress() { return &defaultModelInstance().status; }

int modelPhase(ModelInstance* instance) { return orDefault(instance).phase; }
void setModelPhase(ModelInstance* instance, int phase) { orDefault(instance).phase = phase; }
int modelEventOccurred(ModelInstance* instance) { return orDefault(instance).eventOccurred; }
// A nonzero check makes begin() treat an event call ahead of the next time event as a crossing
// check first.
void setModelCrossingCheck(ModelInstance* instance, int check) {
    orDefault(instance).crossingCheck = check;
}

double registerTimeEvent(double t) { return registerTimeEventOf(t, nullptr); }

void setJacobianArgs(ModelInstance* instance, double* a, double* b, double* c, double* d, int nx,
                     int nu, int ny, double* values, int* rows, int* columns, int count,
                     int* status) {
    JacobianArgs& j = orDefault(instance).jacobian;
    // The whole record is replaced, so nothing from an earlier request survives. The status
    // pointer is not part of it: the caller's status is zeroed at once and only the fact that one
    // was given is kept.
    j = JacobianArgs{a, b, c, d, nx, nu, ny, values, rows, columns, count, 0};
    if (status != nullptr) {
        *status = 0;
        j.statusAsked = 1;
    }
}

void setJacobianArgsNoStatus(ModelInstance* instance, double* a, double* b, double* c, double* d,
                             int nx, int nu, int ny, double* values, int* rows, int* columns,
                             int count) {
    setJacobianArgs(instance, a, b, c, d, nx, nu, ny, values, rows, columns, count, nullptr);
}

// The returned pointer leads into the instance itself, so the records change with later calls and
// are valid only as long as the instance.
ModelProfilingRecord* modelProfilingRecords(ModelInstance* instance, int* count) {
    ModelInstance& m = orDefault(instance);
    if (count != nullptr) *count = m.profilingCount;
    return m.profiling;
}

// Copies by assignment, so the target must already be a constructed ModelInstance; a null target
// is ignored.
void copyModelInstance(ModelInstance* target) {
    if (target != nullptr) *target = defaultModelInstance();
}

int modelInstanceSize() { return static_cast<int>(sizeof(ModelInstance)); }

void loadModelBlocks(ModelInstance*, const void*, const void*) {}
void storeModelBlocks(ModelInstance*, void*, void*) {}

// Puts event state, crossings, samples and undefined times back to their starting values. The
// crossing prediction and the delay storage take no instance, so they are reset whichever instance
// is passed.
void resetModelInstanceOf(ModelInstance* instance) {
    ModelInstance& m = orDefault(instance);
    std::fill(std::begin(m.eventMemory), std::end(m.eventMemory), 0.0);
    std::fill(std::begin(m.crossings), std::end(m.crossings), CrossingSlot{});
    std::fill(std::begin(m.samples), std::end(m.samples), SampleSlot{});
    std::fill(std::begin(m.undefinedTimes), std::end(m.undefinedTimes), kUndefinedTime);
    std::fill(std::begin(m.moreUndefinedTimes), std::end(m.moreUndefinedTimes), kUndefinedTime);
    m.sampleFlag = 0;
    resetCrossingPrediction();
    // Runs from the last object to the first, so an object built on an earlier one goes before it:
    // a count of 3 visits 2, 1, 0. The count is limited to the capacity, and a count of 0 skips
    // the loop.
    for (int i = std::min(m.externalCount, kExternalObjectCapacity) - 1; i >= 0; --i) {
        ExternalObject& e = m.externals[i];
        if (e.object != nullptr && e.destructor != nullptr) {
            e.destructor(e.object);
            // Cleared so that a second reset does not destroy the same object again.
            e.object = nullptr;
            e.destructor = nullptr;
        }
    }
    for (ModelProfilingRecord& r : m.profiling) r.calls = 0;
    modellib::delayFreeAll();
}

void resetModelInstance() { resetModelInstanceOf(nullptr); }

// Only the last two flags have an effect; the block pointers are ignored because the beam reads
// its blocks from the arguments of each call.
void modelSetPointers(double*, double*, double*, double*, double*, int*, int*, double*, double*,
                      double*, double*, double*, int*, void*, int /*flag1*/, int flag2,
                      int flag3) {
    ModelInstance& m = defaultModelInstance();
    m.modelFlag = flag2;
    m.eventFlag = flag3;
    setupPointers(m);
}

void modelDsblockCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                      double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                      double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    // The initializers are matched by position, so their order must follow the members of the
    // record.
    DsblockArgs a{mode, request, time, x,  xd, u,  dp,  ip, lp,
                         f,    y,       w,    z, timeEventBlock, runFlagsBlock, extra, ierr};
    modelDsblockRecordCall(a);
}

void modelDsblockRecordCall(DsblockCallArgs& a) {
    // Without a status cell there is nowhere to report an error, so the call ends without
    // evaluating.
    if (a.status == nullptr) return;
    // The driver reads and writes all of these on every call.
    if (a.mode == nullptr || a.level == nullptr || a.time == nullptr || a.runFlags == nullptr) {
        *a.status = kernel::kModelErrorStatus;
        return;
    }
    dsmodelDriver(a, defaultModelInstance());
}

// Each output may be null to skip it. The array pointers lead to the live counters, so they show
// later changes, including the zeroing at a start call.
void modelNonlinearCounters(int* m, const int** residues, const int** jacobians,
                              const int** calls, int* timersFlag) {
    const NonlinearCounters& c = nonlinearCounters();
    if (m != nullptr) *m = c.systems;
    if (residues != nullptr) *residues = c.residues;
    if (jacobians != nullptr) *jacobians = c.jacobians;
    if (calls != nullptr) *calls = c.calls;
    if (timersFlag != nullptr) *timersFlag = c.timersFlag;
}

}  // namespace model
