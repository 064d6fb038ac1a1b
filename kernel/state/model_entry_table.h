#pragma once
// The table the generated model hands to the kernel when an instance is
// created: its version, its entry points, its identifier, the Jacobian
// column-group tables and the external libraries it names. The kernel keeps a
// copy of it in the run's state and reaches the model only through that copy.

namespace model {
struct ModelInstance;  // the generated model's instance record (opaque here)
}

namespace kernel {

// One block-profiling record of the model instance.
struct ModelProfilingRecord {
    int calls = 0;
    double maxTime = 0;    // largest CPU time of one call, seconds
    double minTime = 0;    // smallest
    double totalTime = 0;  // sum over all calls
    const char* name = nullptr;
};

// Asks the running integration to stop at model time t; requests closer than
// the time tolerance merge. Returns the time that was kept.
using RegisterTimeEventFn = double (*)(double t);
using ModelErrorHookFn = void (*)();
// One DSblock call of the generated model (all arguments by reference):
// mode 0 start, 1 outputs, 2 derivatives or residuals, 3 auxiliaries,
// 4 indicators, 5 event, 7 terminal. request[0] is the level already computed.
// *ierr: 0 success, -999 terminate, -998 evaluate again, -995..-990 accepted
// event codes, any other nonzero value a failed evaluation.
using DsblockCallFn = void (*)(int* mode, int* request, double* time, double* x, double* xd,
                               double* u, double* dp, int* ip, int* lp, double* f, double* y,
                               double* w, double* z, double* timeEventBlock, int* runFlagsBlock,
                               void* extra, int* ierr);
// The arguments of one DSblock call as one record, in DsblockCallFn's order;
// level is the request (its first element the level already computed).
struct DsblockCallArgs {
    int* mode = nullptr;
    int* level = nullptr;
    double* time = nullptr;
    double* x = nullptr;
    double* xd = nullptr;
    double* u = nullptr;
    double* dp = nullptr;
    int* ip = nullptr;
    int* lp = nullptr;
    double* f = nullptr;  // derivatives or residuals
    double* y = nullptr;  // outputs
    double* w = nullptr;  // auxiliaries
    double* z = nullptr;  // crossing functions
    double* timeEvents = nullptr;
    int* runFlags = nullptr;
    void* extra = nullptr;
    int* status = nullptr;  // ierr
};
// The same call with its arguments in one record.
using DsblockRecordCallFn = void (*)(DsblockCallArgs& args);
// The model's DSblock description routine by option code iopt (1 to 5).
using BlockBFn = void (*)(int* iopt, int* info, int* sig, int* dim, double* time, double* x,
                          double* xd, double* dp, int* ip, int* lp, double* rw, int* iw, char** sp,
                          int* ierr);
// The model's eleven size counts; the first is the number of states.
using DimensionsFn = void (*)(int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*);
// Stores the model's work pointers; flag2 goes to a per-process flag, flag3 to
// the default instance's event-iteration flag.
using SetPointersFn = void (*)(double* time, double* x, double* xd, double* u, double* dp, int* ip,
                               int* lp, double* f, double* y, double* w, double* z,
                               double* timeEventBlock, int* runFlagsBlock, void* extra, int flag1,
                               int flag2, int flag3);
// Only its presence is read: a set stop hook makes the model report step events.
using StopHookFn = int (*)();
// Called at the end of a run with the run's state, the real and integer work
// blocks and the string-parameter block; a model may ignore all four.
using ResetFn = void (*)(void* kernelState, double* rwork, int* iwork, void* extra);
// Arguments of the next mode-2 evaluation (dense blocks A, B, C, D, column-
// major, or sparse triplets); all null and 0 clears them. instance null: the
// default instance.
using SetJacobianArgsFn = void (*)(model::ModelInstance* instance, double* a, double* b, double* c,
                                   double* d, int nx, int nu, int ny, double* values, int* rows,
                                   int* columns, int count);
// The block-profiling records of the instance (null: default) and their count
// (count may be null).
using ProfilingRecordsFn = ModelProfilingRecord* (*)(model::ModelInstance* instance, int* count);
// As SetJacobianArgsFn; a status pointer given receives 0.
using SetJacobianArgsWithStatusFn = void (*)(model::ModelInstance* instance, double* a, double* b,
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
    // dsblockCall in the record form, and the dsblockCall it stands for: the
    // kernel calls the record form only while dsblockCall is still that one
    // (a caller may put another entry in the slot).
    DsblockRecordCallFn dsblockRecordCall = nullptr;
    DsblockCallFn dsblockRecordCallFor = nullptr;
};

}  // namespace kernel
