#pragma once
// How the kernel calls an integration method: the argument record of one
// call, with the callbacks and run services it carries, and the record a
// method registers (kernel/driver/method_table.h keeps the table). The
// integration driver keeps one call record with its views of the run's
// vectors (kernel/state/driver_views.h), so a call does not build it again;
// the callbacks and services themselves are declared in
// kernel/driver/integrator_interface.h.
// A method sees the run only through this record: what it keeps between calls
// is in the method store the call carries, and the run's facts and services
// it needs come as members, never from the run record itself.

#include <cstdint>

#include "kernel/state/method_catalogue.h"
#include "kernel/state/method_states.h"
#include "kernel/state/run.h"

namespace kernel {

class OwnedSlot;

// Right-hand side: YDOT := f(T, Y) of the scaled system.
using RightHandSideFn = int (*)(int* r, double* t, double* y, double* ydot, double* rpar,
                                int* ipar);
// Right-hand side by HDAE parts: P (three ints) asks for parts 1, 4 and 5.
using RightHandSidePartsFn = int (*)(int* r, int* parts, double* t, double* y, double* out);
// Residual DELTA := G(T, Y, YPRIME).
using ResidualFn = int (*)(int* r, double* t, double* y, double* yprime, double* delta,
                           int* ires, double* rpar, int* ipar);
// Residual of inline integration: unscaled X, XD (NEQ) and the model's
// iteration work W (NWITER values), all of which the model may change.
using InlineResidualFn = int (*)(int* r, double* t, double* x, double* xd, double* w,
                                 int* nwiter, int* ires, double* rpar, int* ipar);
// Indicator functions GOUT := g(T, Y); the first argument is not read.
using IndicatorFn = int (*)(int* r, double* t, double* y, double* gout, double* rpar,
                            int* ipar);
// Dense ODE Jacobian PD := df/dY, column-major with leading dimension NROWPD.
using OdeJacobianFn = int (*)(int* r, double* t, double* y, double* pd, int* nrowpd,
                              double* rpar, int* ipar);
// Dense DAE Jacobian PD := dG/dY + CJ dG/dYPRIME.
using DaeJacobianFn = int (*)(int* r, double* t, double* y, double* yprime, double* pd,
                              int* nrowpd, double* cj, double* rpar, int* ipar);

// Sparse Jacobian by mode (0 ODE, 1 DAE) as triplets (indices from 0), NNZ
// entries.
using SparseJacobianFn = int (*)(int* mode, int* r, double* t, double* y, double* values, int* rows,
                                 int* columns, int* nnz, double* rpar, int* ipar, double* yprime,
                                 double* cj);
// The model's extra evaluation at an output point or an accepted step.
using ExtraEvaluationFn = void (*)(double* t);
// A service at one time: the root check's extra evaluation, keeping the
// outputs before a step.
using TimeServiceFn = void (*)(double t);
// The accepted-step question to the model: the answer into request[2].
using StopRequestFn = int (*)(int* request);
// One integrator step for the diagnostics files: nc components, weights w,
// errors v, weighted norm E, scale s; form 1: c_i = |v_i / w_i * s|, form 0:
// c_i = |v_i * w_i * s|. rejected > 1 is a failure record.
using DiagnosticsStepFn = void (*)(double t, double h, int order, int rejected, int nc,
                                   const double* w, const double* v, double E, double s, int form);
// Names the iteration variables that jumped in a failed DAE corrector.
using CorrectorFailureFn = void (*)(double t, int n, const double* w, const double* d, double tol,
                                    int form);

// The column groups of the generated model's Jacobian tables, as the
// methods' difference matrices read them: null tables when the model has
// none. A DAE model's groups and rows start at its DAE structure's offsets,
// and its leading DIM(12) rows have the residual x' minus the derivative.
struct JacobianTables {
    const int* groups = nullptr;
    const int* rows = nullptr;
    double* saved = nullptr;
    std::int64_t daeGroupOffset = 0;
    std::int64_t daeRowOffset = 0;
    int derivativeRows = 0;  // DIM(12), as the model gives it
};
using JacobianTablesFn = JacobianTables (*)();

namespace detail {
// What a call without the run's services does: nothing, and no tables.
inline void noExtraEvaluation(double*) {}
inline void noTimeService(double) {}
inline void noDiagnosticsStep(double, double, int, int, int, const double*, const double*, double,
                              double, int) {}
inline void noCorrectorFailure(double, int, const double*, const double*, double, int) {}
inline JacobianTables noJacobianTables() { return {}; }
}  // namespace detail

// The run's services a method calls beside the model's callbacks. A call
// made without them (a test's) does nothing in their place, so that a step
// calls them without a test; the two a step can do without are null then.
struct RunServices {
    ExtraEvaluationFn extraEvaluation = &detail::noExtraEvaluation;     // aadsExtraEvaluation
    TimeServiceFn rootCheckEvaluation = &detail::noTimeService;         // aadsRootCheckEvaluation
    TimeServiceFn keepOutputs = &detail::noTimeService;                 // savePreviousOutputs
    DiagnosticsStepFn diagnosticsStep = &detail::noDiagnosticsStep;     // dsDiagnosticsStep
    CorrectorFailureFn correctorFailure = &detail::noCorrectorFailure;  // dsReportCorrectorFailure
    JacobianTablesFn jacobianTables = &detail::noJacobianTables;  // the current model's tables
    // Null: nothing asks for a stop after a step.
    StopRequestFn stopRequest = nullptr;  // dsblockStopRequest
    // Null: no sparse Jacobian (a sparse solver's matrix then fails).
    SparseJacobianFn sparseJacobian = nullptr;  // aadsJacSparse
};
inline constexpr RunServices kNoRunServices{};

// One call of an integrator: the driver's callbacks and its vectors, all by
// reference. A method reads the members of its own argument list.
struct IntegratorCall {
    int method = 0;  // the run's Algorithm
    // The callbacks (kernel/driver/integrator_interface.h).
    RightHandSideFn rightHandSide = nullptr;            // aadsff
    RightHandSidePartsFn rightHandSideParts = nullptr;  // aadsffParts, by HDAE parts
    ResidualFn residual = nullptr;                      // AADSFD
    InlineResidualFn inlineResidual = nullptr;          // AADSFI
    IndicatorFn indicators = nullptr;                   // AADSFH
    OdeJacobianFn odeJacobian = nullptr;                // AADSJ1
    DaeJacobianFn daeJacobian = nullptr;                // AADSJ2
    // Sizes: the states NEQ, the equations NE of an HDAE model (the total NT
    // of its working part sizes), the split record of MEXX and IDASSL.
    int* NEQ = nullptr;
    int* NE = nullptr;
    int* DIMS = nullptr;
    double* T = nullptr;
    double* Y = nullptr;
    double* YPRIME = nullptr;
    double* TOUT = nullptr;
    int* INFO = nullptr;
    double* RTOL = nullptr;
    double* ATOL = nullptr;
    double* OPTIONS = nullptr;
    int* STATS = nullptr;
    int* IDID = nullptr;
    double* RWORK = nullptr;
    int* LRW = nullptr;
    int* IWORK = nullptr;
    int* LIW = nullptr;
    double* RPAR = nullptr;
    int* IPAR = nullptr;
    // Root finding, wanted when the model has indicator functions: their
    // number NG, the crossing directions JCROSS and the root flags JROOT.
    bool roots = false;
    int* NG = nullptr;
    int* JCROSS = nullptr;
    int* JROOT = nullptr;
    // The fixed-step methods: the current and the previous indicator values,
    // the kernel's count of indicator evaluations and the grid's origin.
    double* Z = nullptr;
    double* ZPREVIOUS = nullptr;
    int* HEVALUATIONS = nullptr;
    double* TGRIDSTART = nullptr;
    // The model's form FTYPE (kernel/codes/dsblock_layout.h); null: an ODE.
    const int* FTYPE = nullptr;
    // The run's services (kernel/driver/integrator_interface.h: runServices).
    RunServices services = {};
    // The run's method store (kernel/state/method_states.h), where a method
    // keeps its groups from one call to the next.
    MethodStates* methodStates = nullptr;
    // The model's run flags and time events (kernel/codes/dsblock_layout.h):
    // the run's views, null until the DSblock set-up made them.
    int* const* runFlags = nullptr;
    double* const* timeEvents = nullptr;
    // The run's sparse-solver group (solvers/services/sparse_solver_state.h
    // reads it); null: none.
    OwnedSlot* sparseSolver = nullptr;
};

// The model form a call carries.
inline int modelFormOf(const IntegratorCall& call) {
    return call.FTYPE != nullptr ? *call.FTYPE : 0;
}
// The method's group of the state in the call's store, made on first use.
template <class Group>
Group& methodGroup(const IntegratorCall& call, const MethodState<Group>& state) {
    return call.methodStates->get(state);
}
// The model's run flags and time-event block; null while the model has none.
inline int* runFlagsOf(const IntegratorCall& call) {
    return call.runFlags != nullptr ? *call.runFlags : nullptr;
}
inline double* timeEventsOf(const IntegratorCall& call) {
    return call.timeEvents != nullptr ? *call.timeEvents : nullptr;
}
// Element `flag` of the run flags a call carries := value, while the model
// has them.
inline void setRunFlagIn(int* const* runFlags, int flag, int value) {
    if (runFlags != nullptr && *runFlags != nullptr) (*runFlags)[flag] = value;
}

// ---------------------------------------------------------------------------
// The record a method registers.

// One call of an integrator: IntegratorCall above, read only, for the driver
// keeps the record across calls. Result 1 after a fatal failure (the driver
// has reported its message and traced its tag), else 0; IDID, T, Y, YPRIME,
// STATS and OPTIONS updated.
using IntegratorCallFn = int (*)(const IntegratorCall& call);

// The lengths of a method's work arrays, from what the catalogue knows when
// it sizes them for a new run. Each method computes them with the formula its
// driver checks LRW and LIW against.
struct WorkLengthInputs {
    int method = 0;                          // Algorithm, for the methods that share a driver
    std::int64_t N = 0;                      // states nx
    int ordmax = 0;                          // the run's maximum order; <= 0: the method's own
    std::int64_t NG = 0;                     // indicator functions handed to the root finder
    std::int64_t NZ = 0;                     // the model's indicator functions (nzMax)
    std::int64_t NT = 0;                     // total of the working HDAE sizes
    std::int64_t hdae[kHdaePartCount] = {};  // the working HDAE sizes
    bool sparse = false;                     // the run has a sparse-solver handle
};
struct WorkLengths {
    std::int64_t liw = 0;
    std::int64_t lrw = 0;
};
// In 64 bits: the catalogue refuses lengths beyond an int.
using WorkLengthsFn = WorkLengths (*)(const WorkLengthInputs& in);

// The catalogue row of one method number: what the run copies when it
// selects the number, and the columns of the Algorithm tables a user reads
// (the run check's list of methods and the input file's comment).
enum class Stiffness { kNo, kYes, kBoth };
// The model a method is the default choice for (at most one row each).
enum class DefaultFor {
    kNone,
    kOde,
    kStiffOde,
    kOdeWithIndicators,
    kDae,
    kHdae,
    kInline,
    kSampled
};
struct MethodRow {
    int number = 0;
    const char* name = "";  // at most kMethodNameLength characters, upper case
    const char* description = "";
    MethodProperties properties;
    Stiffness stiff = Stiffness::kNo;
    const char* orders = "";  // the order column, e.g. "1-12"
    bool denseOutput = false;
    bool findsRoots = false;  // the state event column
    DefaultFor defaultFor = DefaultFor::kNone;
    MethodTraits traits;
};

// What a method sets beyond the common options of a new run: the run's
// sizes in, and INFO, STATS (1-based in their meaning) and the split record
// of the call to write.
struct NewRunInputs {
    int method = 0;
    int ordmax = 0;  // the run's maximum order; <= 0: none given
    int neq = 0;
    int form = 0;                    // the model form (FTYPE)
    int algebraic = 0;               // DIM(12) in use
    const int* hdaeSizes = nullptr;  // kHdaePartCount working sizes
};
struct NewRunVectors {
    int* INFO = nullptr;
    int* STATS = nullptr;
    int* splitRecord = nullptr;
};
using NewRunFn = void (*)(const NewRunInputs& in, const NewRunVectors& out);

// The inline corrector of a method that lets the model solve its own
// discretized equations (kernel/driver/method_table.h: idasslInlineCorrector),
// on the run's method store.
using InlineCorrectorFn = int (*)(MethodStates& states, int* REQUEST, const int* N, const int* MAP,
                                  double* X, double* F, double* PD, int* IPVT, double* IW,
                                  int* RESULT);

// A method: the rows of the numbers it serves (consecutive, ascending), its
// driver's name, its work lengths (null: no work arrays), its call, its part
// of a new run's options (null: none), the types of the groups it keeps
// in the run record (kernel/state/method_states.h; null entries: none), which
// a new run of the method resets, and its inline corrector (null: none).
inline constexpr int kMethodStateTypes = 3;
struct IntegrationMethod {
    const MethodRow* rows = nullptr;
    int rowCount = 0;
    const char* name = "";
    WorkLengthsFn workLengths = nullptr;
    IntegratorCallFn call = nullptr;
    NewRunFn newRun = nullptr;
    const MethodStateType* states[kMethodStateTypes] = {};
    InlineCorrectorFn inlineCorrector = nullptr;

    int first() const { return rowCount > 0 ? rows[0].number : 0; }
    int last() const { return rowCount > 0 ? rows[rowCount - 1].number : -1; }
    // The row of number n, which the record serves.
    const MethodRow& row(int n) const { return rows[n - first()]; }
};

}  // namespace kernel
