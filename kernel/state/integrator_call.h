#pragma once
// The argument record of an integrator call and the callback types it
// carries. The integration driver keeps one with its views of the run's
// vectors (kernel/state/driver_views.h), so a call does not build it again;
// the callbacks themselves are declared in kernel/driver/integrator_interface.h.
// A method sees the run only through this record: what it keeps between calls
// is in the method store the call carries, and the run's facts it needs come
// as members, never from the run record itself.

#include "kernel/state/method_states.h"

namespace kernel {

struct DimensionGroup;
struct ModelEntryTable;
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
    // The model's form and DAE structure, and the generated model's Jacobian
    // tables, which the DAE methods' difference matrices read.
    const DimensionGroup* modelDims = nullptr;
    const ModelEntryTable* modelTable = nullptr;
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
}  // namespace kernel
