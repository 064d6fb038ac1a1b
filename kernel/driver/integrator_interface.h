#pragma once
// What the integrators see of the model: the callbacks the integration driver
// hands them, one function-pointer type per family with the longest argument
// list its callers use (a shorter caller passes null for the rest).
//
// Every argument is by reference; vectors are 1-based in the descriptions.
// The first argument R of most callbacks is the calling integrator's own
// record of three ints: R(2) is handed to the model, R(3) = 1 marks the call
// after an accepted step (the model answers in R(3) whether the integration
// is to stop there; nothing is evaluated). After the call R holds the
// DsblockRequest as the model left it. Y and YPRIME are the integrator's
// scaled variables: the model sees x = xScale * Y.
//
// Result of every callback but aadsExtraEvaluation: 1 fatal failure (error
// number 12345 stored with setErrorState, the callback's tag traced), else 0.
// IRES is the residual status of the DASSL family: 0 success, -1 the model
// evaluation failed (retry with a smaller step), -2 unrecoverable.

#include "kernel/codes/dsblock_layout.h"
#include "kernel/state/integrator_call.h"
#include "kernel/state/model_views.h"

namespace kernel {

struct KernelState;

// The callback types of the argument record: kernel/state/integrator_call.h.
// Sparse DAE Jacobian as triplets (indices from 0), NNZ entries.
using SparseDaeJacobianFn = int (*)(int* r, double* t, double* y, double* yprime, double* values,
                                    int* rows, int* columns, int* nnz, double* cj, double* rpar,
                                    int* ipar);

// ---------------------------------------------------------------------------
// The callbacks. Each reads the inputs at T first, works on the run's signal
// vectors and reaches the model through the DSblock routers.

// FTYPE 0: YDOT := f(x)/xScale; other forms: YDOT := F/xScale. Counts one
// evaluation unless R(3) = 1. Tag "aadsff".
int aadsff(int* r, double* t, double* y, double* ydot, double* rpar, int* ipar);
// FTYPE 0 as aadsff into OUT. Otherwise P is recorded in the HDAE flags and
// OUT receives part 1 (scaled, P1 values) when P(1) != 0, then part 4 (P4)
// when P(2) != 0 and part 5 (P5) when P(3) != 0. Tag "aadsff".
int aadsffParts(int* r, int* parts, double* t, double* y, double* out);
// MEXX's multipliers reach an HDAE model in its own real work, in the
// positions of the constraint parts they belong to: before an evaluation
// Y(P1+1 .. P1+P4) go to the elements of part F_4 in the model's first work
// part and Y(P1+P4+1 .. P1+P4+P5) to those of F_5, where the model reads them
// (and writes the residuals of the parts over them). Other runs: nothing.
void placeConstraintMultipliers(KernelState& s, const double* y);
// FTYPE 0: DELTA := f/xScale - YPRIME; 1: DELTA := residual/xScale with
// xd = xScale*YPRIME; 2: the explicit part as for 0, then the active
// constraint parts unscaled. A failed model gives IRES -1 with an information
// line and result 0; another FTYPE IRES -2 and result 1. Tag "AADSFD".
int AADSFD(int* r, double* t, double* y, double* yprime, double* delta, int* ires, double* rpar,
           int* ipar);
// FTYPE 3 only. NWITER above niter (5 nx + 1): message 76, IRES -2, result
// 0. A failed model: IRES -2, result 1. Tag "AADSFI".
int AADSFI(int* r, double* t, double* x, double* xd, double* w, int* nwiter, int* ires,
           double* rpar, int* ipar);
// GOUT := the indicator functions (NG values). A second call at the same T
// evaluates everything again; the first after a derivative evaluation keeps
// what is computed. Not counted. Tag "AADSFH".
int AADSFH(int* r, double* t, double* y, double* gout, double* rpar, int* ipar);
// Dense Jacobians of the scaled system: mode 0 ODE (AADSJ1), mode 1 DAE
// (AADSJ2, with -CJ on the diagonal of the rows whose residual is x' minus
// the model's derivative). Tags "AADSJ1", "AADSJ2".
int aadsJacDense(int* mode, int* r, double* t, double* y, double* pd, int* nrowpd, double* rpar,
                 int* ipar, double* yprime, double* cj);
int AADSJ1(int* r, double* t, double* y, double* pd, int* nrowpd, double* rpar, int* ipar);
int AADSJ2(int* r, double* t, double* y, double* yprime, double* pd, int* nrowpd, double* cj,
           double* rpar, int* ipar);
// The same as triplets; only a sparse solver calls them.
int aadsJacSparse(int* mode, int* r, double* t, double* y, double* values, int* rows,
                  int* columns, int* nnz, double* rpar, int* ipar, double* yprime, double* cj);
int aadsJ2Sparse(int* r, double* t, double* y, double* yprime, double* values, int* rows,
                 int* columns, int* nnz, double* cj, double* rpar, int* ipar);
// The model's extra evaluation with x, the derivatives (xd for a DAE model,
// the previous xd otherwise) and u.
void aadsExtraEvaluation(double* t);
// The extra evaluation at t, marked in the run flags while it runs.
inline void aadsMarkedExtraEvaluation(ModelViews& views, double* t) {
    setRunFlag(views, runflag::kDasslExtra, 1);
    aadsExtraEvaluation(t);
    setRunFlag(views, runflag::kDasslExtra, 0);
}
// The DASSL root check's extra evaluation at t, marked in the run flags while
// it runs and noted, so that the output point at the same time skips its own.
void aadsRootCheckEvaluation(double t);

// In the co-simulation unit (fmuMode 1) and with outputs: keeps the model's
// outputs of the latest evaluation and T for the output derivatives
// (exchange.previousOutputs, previousOutputsTime; nothing else writes them
// during a run). An integrator calls it before each step. Otherwise nothing.
void savePreviousOutputs(double t);

// The column groups of the current run's generated Jacobian tables.
JacobianTables modelJacobianTables();
// The services every integrator call carries (IntegratorCall::services).
RunServices runServices();

// Tags and the error number of a failed callback.
inline constexpr int kCallbackErrorNumber = 12345;

}  // namespace kernel
