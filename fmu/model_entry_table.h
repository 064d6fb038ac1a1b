#pragma once
// The table the generated model hands to the kernel when an instance is
// created: its version, its entry points, its identifier, the Jacobian
// column-group tables and the external libraries it names. The kernel keeps a
// copy of it in the run's state and reaches the model only through that copy.

#include "fmu/model_services.h"

namespace fmu {

using RegisterTimeEventFn = double (*)(double t);
using ModelErrorHookFn = void (*)();
// The model's DSblock call, argument list as modelDsblockCall.
using DsblockCallFn = void (*)(int* mode, int* request, double* time, double* x, double* xd,
                               double* u, double* dp, int* ip, int* lp, double* f, double* y,
                               double* w, double* z, double* timeEventBlock, int* runFlagsBlock,
                               void* extra, int* ierr);
// The model's DSblock description routine, argument list as blockB.
using BlockBFn = void (*)(int* iopt, int* info, int* sig, int* dim, double* time, double* x,
                          double* xd, double* dp, int* ip, int* lp, double* rw, int* iw, char** sp,
                          int* ierr);
using DimensionsFn = void (*)(int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*);
using SetPointersFn = void (*)(double* time, double* x, double* xd, double* u, double* dp, int* ip,
                               int* lp, double* f, double* y, double* w, double* z,
                               double* timeEventBlock, int* runFlagsBlock, void* extra, int flag1,
                               int flag2, int flag3);
// Only its presence is read: a set stop hook makes the model report step events.
using StopHookFn = int (*)();
// Called at the end of a run with the run's state, the real and integer work
// blocks and the string-parameter block; a model may ignore all four.
using ResetFn = void (*)(void* kernelState, double* rwork, int* iwork, void* extra);
using SetJacobianArgsFn = void (*)(ModelInstance* instance, double* a, double* b, double* c,
                                   double* d, int nx, int nu, int ny, double* values, int* rows,
                                   int* columns, int count);
using ProfilingRecordsFn = ModelProfilingRecord* (*)(ModelInstance* instance, int* count);
// As SetJacobianArgsFn; a status pointer given receives 0.
using SetJacobianArgsWithStatusFn = void (*)(ModelInstance* instance, double* a, double* b,
                                             double* c, double* d, int nx, int nu, int ny,
                                             double* values, int* rows, int* columns, int count,
                                             int* status);

// Slots in the model's order. Empty slots are null.
struct ModelEntryTable {
    int version = 0;  // the reset slot is used from 2 on, the library list from 8 on
    RegisterTimeEventFn registerTimeEvent = nullptr;
    ModelErrorHookFn modelErrorHook = nullptr;
    DsblockCallFn dsblockCall = nullptr;
    BlockBFn blockB = nullptr;
    DimensionsFn dimensions = nullptr;
    SetPointersFn setPointers = nullptr;
    StopHookFn stopHook = nullptr;
    ResetFn reset = nullptr;
    const char* modelIdentifier = nullptr;
    int* jacobianGroups = nullptr;
    int* jacobianRows = nullptr;
    double* jacobianSave = nullptr;
    const char* const* libraryNames = nullptr;  // null-terminated list of UTF-8 texts
    SetJacobianArgsFn setJacobianArgs = nullptr;
    ProfilingRecordsFn profilingRecords = nullptr;
    SetJacobianArgsWithStatusFn setJacobianArgsWithStatus = nullptr;
};

}  // namespace fmu
