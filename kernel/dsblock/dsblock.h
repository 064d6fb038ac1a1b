#pragma once
// The DSblock interface of the kernel: the set-up of block 1, the routers that
// check the block number and add the block's storage to every model request,
// the output hook, and the copy of the model's entry table in the run's state
// (the "entry" group, kernel/state/entry_table.h).
//
// Block 1 is the only block. Every checked router takes the block number
// first and ierr last: ierr := 0, and for a number other than 1 the usage
// error 1010 is reported, ierr := 999 and the model is not called. The views
// added to the caller's arguments are those of the current KernelState:
// DP, IP, LP (parameter vectors), RW, IW (real and integer work), SP (string
// parameters); a view whose block does not exist is null.

#include <cstdint>
#include <string>

#include "kernel/state/entry_table.h"

namespace kernel {

// Copies the table into the current state (table, identifier, reset slot).
void installModelEntryTable(const ModelEntryTable& table);

// ---------------------------------------------------------------------------
// Set-up

// Asks blockB for the model's description, checks it, allocates the model's
// storage, lets the model declare its signals and parameters and report its
// start values. mode goes to the signal and parameter definitions (-1: into
// the signal table). startTime is the run's StartTime cell. The model reals
// (8) and integers (6) are the block settings after the experiment is made
// consistent. The indices of x, xd and xScale are written as soon as the
// blocks exist, also when a later step fails (the caller releases the run).
// A description whose blocks and signals would take more than 100,000,000
// elements is refused before anything is allocated.
// ierr: 0 success, 1 failure (reported).
void dsblockSetup(const int* idblo, const int* mode, int* info, int* dim, double* startTime,
                  std::int64_t* xIndex, std::int64_t* xdIndex, std::int64_t* xScaleIndex,
                  double* reals, int* ints, int* gxd, int* kxd, int* ierr);

// Clears the storage indices and the block settings and asks blockB for the
// instantiation type (INFO(dsinfo::kModelType)). ierr as for the routers, 1 when blockB fails.
void dsblockInstantiationType(const int* idblo, int* info, int* ierr);

// ---------------------------------------------------------------------------
// Routers. Vectors are the caller's; request is the DsblockRequest (three
// ints: level computed, flag for the model, accepted-step question/answer).

// blockB with option iopt. Before iopt 2, INFO(dsinfo::kStepEvents) := 1 when
// the model has a
// stop hook or a stop callback is installed.
void dsblockDescribe(const int* idblo, int* iopt, int* info, int* sig, int* dim, double* t,
                     double* x, double* xd, int* ierr);
// Closes the model (resets the model instance).
void dsblockClose(const int* idblo, int* mode, int* ierr);
void dsblockDerivatives(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                        double* f, int* ierr);
void dsblockOutputs(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                    double* y, int* ierr);
void dsblockIndicators(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                       double* g, int* ierr);
void dsblockAuxiliary(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                      double* w, int* ierr);
// The run status travels in the request position (1: the run ended normally).
void dsblockTerminal(const int* idblo, int* runStatus, double* t, double* x, double* xd, double* u,
                     double* y, int* ierr);
// Dense Jacobian blocks A (nx x nx), B (nx x nu), C (ny x nx), D (ny x nu);
// cj is not read.
void dsblockJacobian(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                     double* cj, double* a, int* nx, double* b, int* nu, double* c, int* ny,
                     double* d, int* ierr);
// A alone with its leading dimension.
void dsblockJacobianA(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                      double* cj, double* a, int* lda, int* ierr);
// Sparse Jacobian triplets.
void dsblockSparseJacobian(const int* idblo, int* request, double* t, double* x, double* xd,
                           double* u, double* cj, double* values, int* rows, int* columns,
                           int* count, int* ierr);
// Idle: only the console gets its chance. No caller in this system.
void dsblockIdle(const int* idblo, int* request, double* t, double* x, double* xd, double* u,
                 double* v1, double* v2, int* ierr);
// Start: tevent (two doubles) gets the first time event, jcross the crossing
// directions, dimnew is left as given.
void dsblockStart(const int* idblo, double* t, double* x, double* xd, double* u, double* tevent,
                  int* jcross, int* dimnew, int* ierr);
// Event: kinds are the four event-kind flags (time, state, step, input); INFO
// on return: 0 continue, 1 restart, 2 error, 3 terminate.
void dsblockEvent(const int* idblo, int* request, int* kinds, double* t, double* x, double* xd,
                  double* u, double* z, int* jroot, double* tevent, int* jcross, int* dimnew,
                  int* iprior, int* info, int* ierr);
// Unchecked: the accepted-step answer into request[2]. Returns 0.
int dsblockStopRequest(int* request);
// Unchecked: the model's extra evaluation; nothing while the first work part
// is empty, else RunFlagsBlock element 4 := 1 first.
void dsblockExtra(double* t, double* x, double* xd, double* u, double* firstPart);

// ---------------------------------------------------------------------------
// Output hook (per process; nothing sets it in this system).

using OutputHook = void (*)(double* t, double* x, double* xd, double* u, double* dp, double* y,
                            double* w, double* z, int* ierr);
void setOutputHook(OutputHook hook);
namespace detail {
// Per process: the output hook. Inline: the output point asks for it.
struct OutputHookRegistry {
    OutputHook hook = nullptr;
};
inline constinit OutputHookRegistry outputHooks;
}  // namespace detail
// The hook set, or null.
inline OutputHook outputHook() { return detail::outputHooks.hook; }
// Calls the hook when one is set.
void callOutputHook(double* t, double* x, double* xd, double* u, double* dp, double* y, double* w,
                    double* z, int* ierr);

}  // namespace kernel
