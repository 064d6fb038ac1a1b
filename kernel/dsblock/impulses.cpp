/*
 * Works out how impulses and edges change a model's states at an event, by evaluating the model
 * with small probes and comparing the results. During an evaluation the impulse and edge functions
 * record their conditions and values in the shared ImpulseGroup, and return a probe when its
 * switches ask for one. DiracHandle sets those switches, builds the response M and the
 * sensitivities N1 and N2 from differences, solves for the magnitudes and adds the result to x.
 * DiracInit has to come first, because it lays out the working arrays in the caller's blocks.
 */
#include "kernel/dsblock/impulses.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/one_based.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/messages/messages.h"
#include "kernel/state/entry_table.h"
#include "kernel/state/impulses.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_entry_table.h"
#include "numerics/lapack_entries.h"

namespace kernel {
namespace {

ImpulseGroup& group() { return currentGroup<ImpulseGroup>(); }

void debugLine(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
void debugLine(const char* format, ...) {
    if (group().debug == 0) return;
    char buf[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    messageTypedCallback(kInfo, buf);
}

// Does not return, so callers such as checkImpulse may go straight on to index by k once the
// checks have passed.
[[noreturn]] void failAssertion(const char* condition, const char* error) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "Assertion failed: %s", condition);
    messageTypedCallback(kInfo, buf);
    modelError(error);
}

// The checks of every impulse function while the adapters run.
void checkImpulse(int k) {
    const ImpulseGroup& g = group();
    if (k < 0 || k >= g.nImpulses)
        failAssertion("impulseNr>=0 && impulseNr<Korvel_totalImpulses", "Legal impulseNr");
    if (g.cond == nullptr) failAssertion("condv!=0", "Initialized Impulses");
}

// The previous condition of impulse k; 0 where none is recorded, so the
// blends outside the adapters never read past the model's block.
int previousCondition(int k) {
    const ImpulseGroup& g = group();
    if (g.prevCond == nullptr || k < 0 || k >= g.nImpulses) return kImpulseInactive;
    return g.prevCond[k];
}

// The first of the eleven outputs is the state count. A missing entry or a negative count gives 0,
// which makes DiracHandle return without work.
int modelStates() {
    const DimensionsFn dimensions = currentGroup<EntryTableGroup>().table.dimensions;
    if (dimensions == nullptr) return 0;
    int d[11] = {};
    dimensions(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]);
    return d[0] > 0 ? d[0] : 0;
}

// Splits the caller's blocks without allocating, so both must outlive the group's use. The real
// block needs 5n + 4nx + 3n*nx + 2n*n values and the integer block 4n: n = 2 and nx = 3 take 48
// doubles and 8 ints.
void layOut(ImpulseGroup& g, int n, double* r, int* i) {
    const int nx = modelStates();
    g.nx = nx;
    auto take = [&r](int count) {
        double* p = r;
        r += count;
        return p;
    };
    g.v1 = take(n);
    g.v2 = take(n);
    g.a1 = take(n);
    g.a2 = take(n);
    g.lambda = take(n);
    g.x0 = take(nx);
    g.x1 = take(nx);
    g.x3 = take(nx);
    g.x2 = take(nx);
    g.m = take(n * nx);
    g.n1 = take(n * nx);
    g.n2 = take(n * nx);
    g.n1m = take(n * n);
    g.n2m = take(n * n);
    g.cond = i;
    g.prevCond = i + n;
    g.sym = i + 2 * n;
    g.ipiv = i + 3 * n;
    // Only the previous conditions are cleared here; DiracInit clears cond itself straight after
    // the layout.
    for (int k = 0; k < n; ++k) g.prevCond[k] = kImpulseInactive;
    g.initialized = 1;
}

// The model's argument list, evaluated as DiracHandle's evaluations are: mode
// 2 with a fresh request; f then holds the derivatives.
struct ModelCall {
    double* t;
    double* x;
    double* xd;
    double* u;
    double* dp;
    int* ip;
    int* lp;
    double* f;
    double* y;
    double* w;
    double* z;
    double* timeEventBlock;
    int* runFlagsBlock;
    char** extra;
    int* ierr;

    void evaluate() const {
        const DsblockCallFn call = currentGroup<EntryTableGroup>().table.dsblockCall;
        if (call == nullptr) {
            *ierr = kModelErrorStatus;
            return;
        }
        int mode = kModeDerivatives;
        // Both mode and request are local and set anew, so whatever the model writes to them
        // cannot leak into the next evaluation.
        int request[request::kLength] = {};
        call(&mode, request, t, x, xd, u, dp, ip, lp, f, y, w, z, timeEventBlock, runFlagsBlock,
             extra, ierr);
    }
};

bool isActiveImpulse(int c) { return c == kImpulsePositive || c == kImpulseSymmetric; }
bool isEdge(int c) { return c == kEdgeLeaving || c == kEdgeEntering; }

// Columns of M for the probed impulses: factor / 0.001 * (F - F0), added to
// the old column when accumulating.
void DiracComputeM(const ModelCall& mc, const double* f0, bool accumulate, double factor) {
    ImpulseGroup& g = group();
    const int nx = g.nx;
    base::Mat1<double> m{g.m, nx, g.nImpulses};
    int column = 0;
    for (int i = 0; i < g.nImpulses; ++i) {
        if (g.cond[i] == kImpulseInactive) continue;
        g.probedImpulse = i;
        g.probeApplied = 0;
        mc.evaluate();
        // An edge passes the test above, but DiracEdge leaves probeApplied at 0 while g.edge is 0.
        // Counting only the impulses that answered keeps the columns packed and in step with the
        // rows of N1.
        if (g.probeApplied == 0) continue;
        ++column;
        for (int j = 1; j <= nx; ++j) {
            // With factor 1, a derivative that goes from 2 to 2.005 under the probe gives a
            // response of 5 per unit of impulse.
            const double d = factor / kImpulseProbe * (mc.f[j - 1] - f0[j - 1]);
            m(j, column) = accumulate ? m(j, column) + d : d;
            debugLine("M[%d,%d]=%g", j - 1, column - 1, m(j, column));
        }
    }
    // No impulse has number -1, so later evaluations run without a probe.
    g.probedImpulse = -1;
}

// Rows of N1 (and N2) for the active impulses: the change of v1 (v2) per
// state perturbation against a1 (a2).
void DiracComputeN(const ModelCall& mc, bool withN2) {
    ImpulseGroup& g = group();
    const int n = g.nImpulses;
    base::Mat1<double> n1{g.n1, n, g.nx};
    base::Mat1<double> n2{g.n2, n, g.nx};
    // Freezes the conditions: neither impulse() nor DiracInit changes cond while this is set.
    // Otherwise a perturbed state could switch an impulse on or off and shift the rows.
    g.sensitivity = 1;
    for (int j = 1; j <= g.nx; ++j) {
        const double saved = mc.x[j - 1];
        mc.x[j - 1] += kImpulseProbe;
        mc.evaluate();
        // Restores the saved value instead of subtracting the probe, which could leave a rounding
        // error in the state.
        mc.x[j - 1] = saved;
        int r = 0;
        for (int i = 0; i < n; ++i) {
            if (!isActiveImpulse(g.cond[i])) continue;
            ++r;
            // v1 is indexed by impulse number but a1 by packed row, so with impulses 0 and 2
            // active, row 2 compares v1[2] with a1[1]. The caller must have a1 hold the
            // unperturbed values at this x.
            n1(r, j) = (g.v1[i] - g.a1[r - 1]) / kImpulseProbe;
            debugLine("N1[%d,%d]=%g", r - 1, j - 1, n1(r, j));
            if (withN2) {
                n2(r, j) = (g.v2[i] - g.a2[r - 1]) / kImpulseProbe;
                debugLine("N2[%d,%d]=%g", r - 1, j - 1, n2(r, j));
            }
        }
    }
    g.sensitivity = 0;
}

// P := N * M over the m active impulses (P and N with leading dimension n).
void DiracMultiply(double* p, const double* nm, int m) {
    // Reads the current g.m, so the product has to be formed again whenever M or N has been
    // recomputed.
    const ImpulseGroup& g = group();
    base::Mat1<double> pv{p, g.nImpulses, g.nImpulses};
    base::Mat1<const double> nv{nm, g.nImpulses, g.nx};
    base::Mat1<const double> mv{g.m, g.nx, g.nImpulses};
    for (int i = 1; i <= m; ++i)
        for (int k = 1; k <= m; ++k) {
            double sum = 0;
            for (int j = 1; j <= g.nx; ++j) sum += nv(i, j) * mv(j, k);
            pv(i, k) = sum;
        }
}

// Solves N1M * b = b over the m active impulses on a copy of N1M, so that
// the Gauss-Seidel passes and later solves see the product unfactored.
// Returns the LAPACK info, or m + 1 for a solution that is not finite.
int DiracSolve(double* b, int m) {
    ImpulseGroup& g = group();
    const int n = g.nImpulses;
    // Copies m full columns of n values, so the leading dimension stays n although only the top m
    // rows take part.
    std::vector<double> lu(g.n1m, g.n1m + static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    int info = 0;
    dgetrf_(&m, &m, lu.data(), &n, g.ipiv, &info);
    if (info != 0) return info;
    const int one = 1;
    dgetrs_("N", &m, &one, lu.data(), &n, g.ipiv, b, &m, &info, 1);
    if (info != 0) return info;
    // A nearly singular matrix can pass the factorization and still overflow in the solve. m + 1
    // lies outside the pivot numbers 1..m that dgetrf_ reports; b has already been overwritten by
    // then.
    for (int i = 0; i < m; ++i)
        if (!std::isfinite(b[i])) return m + 1;
    return 0;
}

void reportSolveFailure(int info) { printInteger(" Error solving Impulse-System!", info); }

// x += M * v over the m active impulses.
void addResponse(double* x, const double* v, int m) {
    const ImpulseGroup& g = group();
    base::Mat1<const double> mv{g.m, g.nx, g.nImpulses};
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= g.nx; ++j) x[j - 1] += v[i - 1] * mv(j, i);
}

// Integrates the edges across the event in doubling sub-steps and
// extrapolates the last two sweeps.
void integrateEdges(const ModelCall& mc) {
    ImpulseGroup& g = group();
    const int nx = g.nx;
    double* x = mc.x;
    const double* f = mc.f;
    // x3 keeps the state before the event, to which every sweep returns. x0 takes the derivatives
    // without the edge, so f must be current for x on entry.
    for (int j = 0; j < nx; ++j) {
        g.x3[j] = x[j];
        g.x0[j] = f[j];
    }
    // With edge set, DiracEdge returns its size times the probe, so the difference from x0
    // isolates what the edges contribute.
    g.edge = 1;
    mc.evaluate();
    g.edge = 0;
    for (int j = 0; j < nx; ++j) {
        g.x1[j] = f[j] - g.x0[j];
        // The first estimate crosses the event in one step, and the sweep of two sub-steps is
        // compared with it.
        g.x2[j] = g.x1[j] / kImpulseProbe + x[j];
    }
    for (int steps = 2;; steps *= 2) {
        // Dividing by this undoes the probe and takes one sub-step's share: a difference of 0.004
        // stands for a jump of 4, and with two steps each adds 0.004 / 0.002 = 2.
        const double scale = steps * kImpulseProbe;
        for (int p = 0; p < steps; ++p) {
            g.fraction = static_cast<double>(p) / steps;
            // The first sub-step starts from the state where x1 was measured, so it reuses that
            // response and saves two evaluations.
            if (p == 0) {
                for (int j = 0; j < nx; ++j) x[j] = g.x1[j] / scale + g.x3[j];
                continue;
            }
            mc.evaluate();
            for (int j = 0; j < nx; ++j) g.x0[j] = f[j];
            g.edge = 1;
            mc.evaluate();
            g.edge = 0;
            for (int j = 0; j < nx; ++j) x[j] += (f[j] - g.x0[j]) / scale;
        }
        double change = 0;
        for (int j = 0; j < nx; ++j) change += std::fabs(x[j] - g.x2[j]);
        // The sweeps double from 2 and end at 64 at the latest, even if the change is still above
        // the tolerance.
        if (change < kImpulseProbe || steps > 32) {
            // Cancels the error that halves with each doubling: sweeps of 1.2 and then 1.1
            // extrapolate to 1.0.
            for (int j = 0; j < nx; ++j) x[j] = 2 * x[j] - g.x2[j];
            debugLine("Handled dirac impulses by %d steps", steps);
            return;
        }
        for (int j = 0; j < nx; ++j) g.x2[j] = x[j];
    }
}

// Projected Gauss-Seidel over the active impulses, then the direct solve when
// the passes do not settle. Returns the number of updates.
int solvePositive(const ModelCall& mc, int m) {
    ImpulseGroup& g = group();
    const int n = g.nImpulses;
    const int nx = g.nx;
    base::Mat1<const double> n1m{g.n1m, n, n};
    base::Mat1<const double> n2m{g.n2m, n, n};
    base::Mat1<const double> mv{g.m, nx, n};
    double* x = mc.x;
    int updates = 0;
    for (int i = 0; i < m; ++i) g.lambda[i] = 0;
    for (int pass = 0; pass < 2 * m; ++pass) {
        bool changed = false;
        for (int step = 0; step < m; ++step) {
            // Passes alternate in direction, so for m = 3 the order is 1, 2, 3 and then 3, 2, 1,
            // and no impulse is favoured by its place.
            const int i = pass % 2 == 0 ? step + 1 : m - step;
            // The increment is sized to bring a1 to a2 through this impulse alone, taking a2 as
            // fixed: a1 = -1, a2 = 0.5 and a diagonal of 0.5 give 3.
            const double diagonal = n1m(i, i);
            // A vanishing or broken diagonal gives no magnitude rather than a NaN.
            double lambda = diagonal != 0 && std::isfinite(diagonal)
                                ? -(g.a1[i - 1] - g.a2[i - 1]) / diagonal
                                : 0.0;
            if (!std::isfinite(lambda)) lambda = 0;
            // A positive impulse may only push, so a negative increment is dropped; a symmetric
            // one may take either sign.
            if (g.sym[i - 1] == 0 && lambda < 0) lambda = 0;
            if (lambda == 0) continue;
            changed = true;
            ++updates;
            for (int j = 1; j <= nx; ++j) x[j - 1] += lambda * mv(j, i);
            // Carries a1 and a2 along through the products, so the next impulse sees the effect of
            // this one without a model evaluation.
            for (int r = 1; r <= m; ++r) {
                g.a1[r - 1] += lambda * n1m(r, i);
                g.a2[r - 1] += lambda * n2m(r, i);
            }
        }
        if (!changed) return updates;
    }
    // x already holds what the passes added, so the direct solve is for the gap that remains and
    // its result is added on top.
    for (int i = 0; i < m; ++i) g.lambda[i] = g.a2[i] - g.a1[i];
    if (g.debug != 0) printVector("v2-v1", g.lambda, m);
    if (const int info = DiracSolve(g.lambda, m); info != 0) {
        // The state keeps what the passes gave it.
        reportSolveFailure(info);
        return updates;
    }
    if (g.debug != 0) {
        printVector("Lambda", g.lambda, m);
        printVector("X___", x, nx);
    }
    for (int i = 1; i <= m; ++i) {
        if (g.sym[i - 1] != 0 || g.lambda[i - 1] > 0) {
            for (int j = 1; j <= nx; ++j) x[j - 1] += g.lambda[i - 1] * mv(j, i);
            // Grows by nx per applied impulse, against one per increment in the passes.
            // DiracHandle tests the total only against 0 and then returns it.
            updates += nx;
        } else {
            debugLine("Negative Impulses ignored!");
        }
    }
    return updates;
}

// Symmetric impulses only: the linear estimate, then sub-stepping with an
// averaged response until the conditions and the state settle.
int solveSymmetric(const ModelCall& mc, int m) {
    ImpulseGroup& g = group();
    const int nx = g.nx;
    double* x = mc.x;
    // The target for symmetric impulses is v1 = 0, so the right side is -v1 alone.
    for (int i = 0; i < m; ++i) g.lambda[i] = -g.a1[i];
    if (g.debug != 0) printVector("-v1", g.lambda, m);
    if (const int info = DiracSolve(g.lambda, m); info != 0) {
        reportSolveFailure(info);
        return 0;
    }
    // x3 is the fixed start of every sub-stepping and x2 the previous result to compare with, at
    // first the linear estimate.
    for (int j = 0; j < nx; ++j) g.x3[j] = x[j];
    addResponse(x, g.lambda, m);
    for (int j = 0; j < nx; ++j) g.x2[j] = x[j];
    int updates = nx;
    for (int d = 2;; d *= 2) {
        if (g.debug != 0) printInteger("Integrating symmetric with #steps=", d);
        for (int j = 0; j < nx; ++j) x[j] = g.x3[j];
        for (int s = 0; s < d; ++s) {
            mc.evaluate();
            for (int j = 0; j < nx; ++j) g.x0[j] = mc.f[j];
            // The first sub-step overwrites M and the later ones add to it, each weighted by 1/d:
            // for d = 2, responses of 4 and 6 give 2 and then the average 5.
            DiracComputeM(mc, g.x0, s >= 1, 1.0 / d);
            // M is a running sum, so x is rebuilt from x3; adding to the current x would count the
            // earlier sub-steps again.
            for (int j = 0; j < nx; ++j) x[j] = g.x3[j];
            addResponse(x, g.lambda, m);
        }
        // Refreshes v1 at the final state, because the values left by the last probe belong to an
        // earlier x.
        mc.evaluate();
        double residual = 0;
        int r = 0;
        for (int i = 0; i < g.nImpulses; ++i) {
            if (g.cond[i] != kImpulseSymmetric) continue;
            residual += std::fabs(g.v1[i]);
            // Conditions are not frozen during these evaluations, so the bound keeps the packed
            // values within the m rows of the system.
            if (r < m) g.a1[r++] = g.v1[i];
        }
        if (g.debug != 0) printVector("Residual:", g.a1, m);
        for (int j = 0; j < nx; ++j) {
            residual += std::fabs(g.x2[j] - x[j]);
            g.x2[j] = x[j];
        }
        if (g.debug != 0) {
            printVector("X+", x, nx);
            printValue("Error:", residual);
        }
        if (residual < kImpulseProbe || d > 32) return updates;
        // Needs a1 as the fresh v1 values just stored. N2 is left out because a symmetric impulse
        // has a constant second value of 0.
        DiracComputeN(mc, false);
        DiracMultiply(g.n1m, g.n1, m);
        if (const int info = DiracSolve(g.a1, m); info != 0) {
            // The state keeps the last completed sub-stepping.
            reportSolveFailure(info);
            return updates;
        }
        // a1 now holds the solved correction, as in a Newton step: a remaining v1 of 0.02 with a
        // product of 2 lowers lambda by 0.01.
        for (int i = 0; i < m; ++i) g.lambda[i] -= g.a1[i];
    }
}

}  // namespace

// The debug level is taken on every call, but the layout happens once: later calls keep the first
// blocks and count, whatever they pass. A call with n = 0 lays nothing out.
void DiracInit(int n, int debug, double* realBlock, int* integerBlock) {
    ImpulseGroup& g = group();
    g.debug = debug;
    if (n != 0) {
        ++g.initCount;
        if (g.initialized == 0) {
            if (realBlock == nullptr) failAssertion("Impulsev1!=0", "Memory for Impulses");
            if (integerBlock == nullptr) failAssertion("condv!=0", "Memory for Impulses");
            // A negative count would lay out the views backwards.
            if (n < 0)
                failAssertion("impulseNr>=0 && impulseNr<Korvel_totalImpulses", "Legal impulseNr");
            debugLine("Allocating memory for impulse");
            g.nImpulses = n;
            layOut(g, n, realBlock, integerBlock);
        }
    }
    // Clears the conditions so that an impulse not reported again does not stay active.
    // DiracComputeN relies on the exception, since its rows follow the active set.
    if (g.sensitivity == 0 && g.cond != nullptr)
        for (int k = 0; k < g.nImpulses; ++k) g.cond[k] = kImpulseInactive;
}

namespace {

// The common part of the two impulse forms.
double impulse(int active, double v1, double v2, int k, int condition) {
    ImpulseGroup& g = group();
    // Outside start and events nothing is recorded and k is not even checked.
    if (g.insideStartOrEvent == 0) return 0;
    checkImpulse(k);
    if (g.sensitivity == 0) g.cond[k] = active != 0 ? condition : kImpulseInactive;
    if (g.cond[k] == kImpulseInactive) return 0;
    // Stores the form of the impulse, from which DiracHandle later fills sym.
    g.prevCond[k] = condition;
    g.v1[k] = v1;
    g.v2[k] = v2;
    // The values are recorded before this test, so every evaluation refreshes v1 and v2 for all
    // active impulses while at most one returns the probe.
    if (k != g.probedImpulse) return 0;
    g.probeApplied = 1;
    return kImpulseProbe;
}

int edgeState(int entering) { return entering != 0 ? kEdgeEntering : kEdgeLeaving; }

}  // namespace

double DiracPositiveImpulse(int active, double v1, double v2, int k) {
    return impulse(active, v1, v2, k, kImpulsePositive);
}

double DiracSymmetricImpulse(int active, double v1, int k) {
    return impulse(active, v1, 0.0, k, kImpulseSymmetric);
}

double DiracEdge(int entering, double a, double b, int k) {
    ImpulseGroup& g = group();
    if (g.insideStartOrEvent == 0) return 0;
    checkImpulse(k);
    const int e = edgeState(entering);
    // An edge already committed by DiracUpdateState contributes nothing more until its direction
    // changes.
    if (g.prevCond[k] == e) return 0;
    const double size = entering != 0 ? a : b;
    g.cond[k] = e;
    // For an edge, v2 holds the size; DiracHandle reads it to see whether there is a jump to
    // integrate.
    g.v2[k] = size;
    if (g.edge == 0) return 0;
    g.probeApplied = 1;
    return size * kImpulseProbe;
}

double DiracEdgeFraction(int entering, double b, double c, int k) {
    ImpulseGroup& g = group();
    const int e = edgeState(entering);
    if (g.insideStartOrEvent != 0) checkImpulse(k);
    if (previousCondition(k) == e) return 0;
    if (g.insideStartOrEvent != 0) g.cond[k] = e;
    // The weight falls from 1 before the edge towards 0 as integrateEdges advances: at fraction
    // 0.25 a value of 8 gives 6.
    return (1 - g.fraction) * (entering != 0 ? b : c);
}

double DiracIntegral(int entering, double a, double b, int k) {
    ImpulseGroup& g = group();
    const int e = edgeState(entering);
    if (g.insideStartOrEvent != 0) checkImpulse(k);
    if (previousCondition(k) == e) return entering != 0 ? a : b;
    const double before = entering != 0 ? b : a;
    const double after = entering != 0 ? a : b;
    debugLine("Dirac Integral %d PreVal %g fraction %g", k, before, 1 - g.fraction);
    if (g.insideStartOrEvent != 0) g.cond[k] = e;
    // Blends the two sides while the edge is uncommitted: entering with a = 10, b = 2 and fraction
    // 0.25 gives 0.75 * 2 + 0.25 * 10 = 4.
    return (1 - g.fraction) * before + g.fraction * after;
}

// Commits the recorded edges as previous conditions, after which DiracEdge returns 0 for them and
// DiracIntegral gives the value of the new side.
void DiracUpdateState() {
    ImpulseGroup& g = group();
    debugLine("Called DiracUpdateState");
    for (int k = 0; g.cond != nullptr && k < g.nImpulses; ++k) {
        if (!isEdge(g.cond[k])) continue;
        g.prevCond[k] = g.cond[k];
        debugLine("Updating Dirac %d to %d", k, g.cond[k]);
    }
    // integrateEdges leaves the fraction of its last sub-step behind, so it is reset for the next
    // crossing.
    g.fraction = 0;
}

int DiracHandle(double* t, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
                double* f, double* y, double* w, double* z, double* timeEventBlock,
                int* runFlagsBlock, char** extra, int* ierr, int mode) {
    ImpulseGroup& g = group();
    if (g.debug != 0) printInteger("Called Handle", mode);
    // Nothing to compute against without the views, the states or the vectors.
    if (g.initialized == 0 || g.nx <= 0 || x == nullptr || f == nullptr || ierr == nullptr)
        return 0;
    const ModelCall mc{t, x, xd, u, dp, ip, lp, f, y, w, z, timeEventBlock, runFlagsBlock,
                       extra, ierr};
    const int n = g.nImpulses;
    int updates = 0;

    int edges = 0;
    int sizedEdges = 0;
    for (int i = 0; i < n; ++i) {
        if (!isEdge(g.cond[i])) continue;
        ++edges;
        if (g.v2[i] != 0) ++sizedEdges;
        debugLine("DiracImpulse size=%g edge=%s", g.v2[i],
                  g.cond[i] == kEdgeEntering ? "entering" : "leaving");
    }
    // One edge with a size is enough to start the integration, and the update below then commits
    // the edges of size 0 as well.
    if (sizedEdges > 0 && mode == kDiracAfterEvent) {
        integrateEdges(mc);
        updates = 1;
        if (edges > 0) DiracUpdateState();
    }

    // Packs the active impulses into rows 0..m-1, in the order that DiracComputeM and
    // DiracComputeN also follow.
    int m = 0;
    int positive = 0;
    for (int i = 0; i < n; ++i) {
        if (!isActiveImpulse(g.cond[i])) continue;
        g.a1[m] = g.v1[i];
        g.a2[m] = g.v2[i];
        g.sym[m] = g.prevCond[i] == kImpulseSymmetric ? 1 : 0;
        debugLine("%sImpulse v1=%g v2=%g", g.sym[m] != 0 ? "Symmetric" : "Positive", g.v1[i],
                  g.v2[i]);
        ++m;
        if (g.cond[i] == kImpulsePositive) ++positive;
    }
    if (m > 0) {
        // Every evaluation overwrites f, so the baseline for M needs its own copy.
        for (int j = 0; j < g.nx; ++j) g.x0[j] = f[j];
        g.sensitivity = 0;
        debugLine("<<<<<<<<<<<<<<<Starting Calculation of M>>>>>>>>>>>>>>>>>>>");
        DiracComputeM(mc, g.x0, false, 1.0);
        debugLine("<<<<<<<<<<<<<<<Starting Calculation of N>>>>>>>>>>>>>>>>>>>");
        DiracComputeN(mc, true);
        DiracMultiply(g.n1m, g.n1, m);
        DiracMultiply(g.n2m, g.n2, m);
        // A single positive impulse sends the whole set to solvePositive, where sym still lets the
        // symmetric ones go negative.
        updates += positive > 0 ? solvePositive(mc, m) : solveSymmetric(mc, m);
    }
    if (g.debug != 0 && updates > 0) printVector("Xnew", x, g.nx);
    return updates;
}

}  // namespace kernel
