#pragma once
// The model-side functions of the generated model: the entries put into the
// model's entry table (model/model_entry_table.h) and into the kernel's
// services table (kernel/dsblock/model_services.h, installed with
// kernel::installModelServices). The kernel calls none of them by name.

#include "kernel/dsblock/model_services.h"
#include "model/model_entry_table.h"

namespace model {

// The host's clock given through setTimerCounterCB: (start cell, elapsed flag).
using HostTimer = double (*)(double* start, int elapsed);

// Time of the current evaluation of the generated model.
double modelTime();
// The generated model's status word: the kernel writes 1 before a model error
// unwinds, -999 for terminate() and -998 to ask for another evaluation.
int* modelStatusAddress();
// The clock of the model-side elapsed time. With a host timer: its result.
// Else elapsed 0 stores the millisecond clock into *start (when start is not
// null) and returns it; elapsed nonzero returns the seconds since *start.
double timerCounter(double* start, int elapsed);

// One DSblock call of the generated model (all arguments by reference):
// mode 0 start, 1 outputs, 2 derivatives or residuals, 3 auxiliaries,
// 4 indicators, 5 event, 7 terminal. request[0] is the level already computed.
// *ierr: 0 success, -999 terminate, -998 evaluate again, -995..-990 accepted
// event codes, any other nonzero value a failed evaluation.
void modelDsblockCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                      double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                      double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr);
// The same call with its arguments in the kernel's record.
void modelDsblockRecordCall(DsblockCallArgs& args);

// Arguments of the next mode-2 evaluation (dense blocks A, B, C, D, column-
// major, or sparse triplets); all null and 0 clears them. instance null: the
// default instance.
void setJacobianArgsNoStatus(ModelInstance* instance, double* a, double* b, double* c, double* d,
                             int nx, int nu, int ny, double* values, int* rows, int* columns,
                             int count);

// The block-profiling records of the instance (null: default) and their count
// (count may be null).
ModelProfilingRecord* modelProfilingRecords(ModelInstance* instance, int* count);

// Number m of nonlinear systems, per-system counters (A residues, B Jacobians,
// C calls, each of length m) and the block-timers flag; every pointer may be null.
void modelNonlinearCounters(int* m, const int** residues, const int** jacobians,
                              const int** calls, int* timersFlag);

// Resets the default model instance; releases all delay buffers.
void resetModelInstance();

// Stores the model's work pointers; flag2 goes to a per-process flag, flag3 to
// the default instance's event-iteration flag.
void modelSetPointers(double* time, double* x, double* xd, double* u, double* dp, int* ip,
                      int* lp, double* f, double* y, double* w, double* z,
                      double* timeEventBlock, int* runFlagsBlock, void* extra, int flag1,
                      int flag2, int flag3);

// Asks the running integration to stop at model time t; requests closer than
// the time tolerance merge. Returns the time that was kept (see the unit).
double registerTimeEvent(double t);

// Nonzero while the model is evaluated in its initial, event or terminal mode
// (or right after host writes); 0 between events.
int modelEventFlag();

// Model time of the last evaluation in initial mode.
double modelPreviousTime();

}  // namespace model
