#pragma once
// KernelState group "impulses": the Dirac impulses and edges a model declared
// (kernel/dsblock/impulses.h works on it). The vectors and matrices are views into the
// two blocks the model hands over at its first declaration; the model owns
// and frees them.

namespace kernel {

struct ImpulseGroup {
    int nImpulses = 0;    // n; 0: the model declared none
    int initialized = 0;  // 1 once the views into the model's blocks are set up
    int probedImpulse = -1;
    int insideStartOrEvent = 0;  // 1 exactly while the start or event adapter runs

    // Views into the real block (n impulses, nx states).
    double* v1 = nullptr;  // n: the two condition values each impulse reports
    double* v2 = nullptr;
    double* a1 = nullptr;  // n: v1, v2 of the active impulses, in order
    double* a2 = nullptr;
    double* lambda = nullptr;  // n: magnitudes of the active impulses
    double* x0 = nullptr;      // nx: saved derivatives
    double* x1 = nullptr;      // nx: derivative jump of an edge
    double* x3 = nullptr;      // nx: saved state
    double* x2 = nullptr;      // nx: previous estimate
    double* m = nullptr;       // nx x n, column-major: state response per active impulse
    double* n1 = nullptr;      // n x nx: sensitivity of v1 of the active impulses
    double* n2 = nullptr;      // n x nx: sensitivity of v2
    double* n1m = nullptr;     // n x n: N1 * M
    double* n2m = nullptr;     // n x n: N2 * M
    // Views into the integer block.
    int* cond = nullptr;      // n: current condition (the impulse conditions below)
    int* prevCond = nullptr;  // n: previous condition
    int* sym = nullptr;       // n: 1 for a symmetric active impulse
    int* ipiv = nullptr;      // n: pivots of the impulse solve

    int initCount = 0;     // declarations with n != 0
    int debug = 0;         // 1: trace lines
    int sensitivity = 0;   // 1 while N1, N2 are computed: conditions are not rewritten
    int edge = 0;          // 1 while an edge evaluation runs
    int probeApplied = 0;  // set by the impulse function that returned the probe
    int nx = 0;            // states of the model
    double fraction = 0;   // position in the current edge sub-step, 0 <= fraction < 1
};

}  // namespace kernel
