#pragma once
// Dirac impulses and edges. A model declares its impulses once (DiracInit),
// reports at every start and event evaluation which impulses are active and
// the two values v1, v2 whose relation each must restore, and the kernel
// computes the state jump: it probes the model with test impulses of 0.001,
// builds the sensitivity of the conditions to the impulse magnitudes, solves
// for the magnitudes (non-negative for positive impulses, free for symmetric
// ones) and applies the jump to x. Edges (step changes of a derivative at an
// event) are integrated across the event in doubling sub-steps.
//
// The model functions record conditions only while the start or event adapter
// runs; outside it the impulse functions return 0 and the blends their plain
// values. k is the 0-based impulse number. A bad impulse number or missing
// blocks raise a model error.

namespace kernel {

// Conditions of an impulse.
inline constexpr int kImpulseInactive = 0;
inline constexpr int kImpulsePositive = 1;   // magnitude >= 0
inline constexpr int kImpulseSymmetric = 2;  // any sign
inline constexpr int kEdgeLeaving = 3;
inline constexpr int kEdgeEntering = 4;

// Size of every probe and perturbation, and the bound of every convergence test.
inline constexpr double kImpulseProbe = 0.001;

// Doubles and ints the model provides for n impulses and nx states.
constexpr int impulseRealBlockSize(int n, int nx) { return 5 * n + (3 * n + 4) * nx + 2 * n * n; }
constexpr int impulseIntegerBlockSize(int n) { return 4 * n; }

// ---- Called by the model from its equations.

// Declares n impulses with the model's two blocks (sizes above); the first
// call with n != 0 lays out the views, takes nx from the model's dimensions and
// clears the previous conditions. Clears the current conditions unless the
// sensitivities are being computed. A null block raises a model error.
void DiracInit(int n, int debug, double* realBlock, int* integerBlock);
// 0.001 when impulse k is active and being probed, else 0; records the
// condition and the values while the adapters run.
double DiracPositiveImpulse(int active, double v1, double v2, int k);
double DiracSymmetricImpulse(int active, double v1, int k);
// An edge of size a (b when leaving); a * 0.001 during an edge evaluation.
double DiracEdge(int entering, double a, double b, int k);
// (1 - fraction) * (entering ? b : c) until the edge state is taken over.
double DiracEdgeFraction(int entering, double b, double c, int k);
// The value blended over the current edge sub-step.
double DiracIntegral(int entering, double a, double b, int k);
// Takes the edge conditions over as previous ones; fraction := 0.
void DiracUpdateState();

// ---- Called by the start and event adapters.

// Modes of DiracHandle.
inline constexpr int kDiracAfterEvent = 0;
inline constexpr int kDiracAfterStart = 1;

// Computes and applies the jump of x in place. Every evaluation is one mode-2
// call of the model with a fresh request, the given arguments and ierr (which
// it overwrites). f is the model's first work part. Returns the number of
// updates applied.
int DiracHandle(double* t, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
                double* f, double* y, double* w, double* z, double* timeEventBlock,
                int* runFlagsBlock, char** extra, int* ierr, int mode);

}  // namespace kernel
