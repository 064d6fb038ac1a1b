// The driver of the nonlinear solver (work layout, tolerances, limits) and its
// wrappers with the texts, counters and failure reports of the run flags.

#include "solvers/nonlinear/qornl.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "kernel/driver/solver_services.h"
#include "kernel/files/diagnostics.h"
#include "kernel/messages/messages.h"
#include "solvers/nonlinear/qornl_impl.h"
#include "solvers/printers.h"

namespace solvers {

namespace {

using detail::kFlagIterates;
using detail::kFlagQuiet;
using detail::kFlagRegisterTags;
using detail::kFlagSummary;
using detail::kLargest;

constexpr double kFactor = 100.0;
constexpr int kInfoLengthTooSmall = -1;

// Saturates the 64-bit work lengths and evaluation limits at INT_MAX instead of letting them wrap;
// only the upper end is cut.
int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Covers null arguments of the by-reference entries. A null n or type becomes 0, which QorNL
// answers by ending the solve with *ido = 0.
int valueOr(const int* p, int fallback = 0) { return p != nullptr ? *p : fallback; }
double valueOr(const double* p, double fallback = 0.0) { return p != nullptr ? *p : fallback; }

// The packed factor R of a work array that holds one, else null.
const double* factorOf(const double* work, int lwork, int n) {
    const QorNLWorkLayout layout = qorNLWorkLayout(n);
    if (work == nullptr || n <= 0 || lwork < layout.length) return nullptr;
    return work + layout.r;
}

// What the logging wrappers differ in.
struct LogSetup {
    bool model = false;  // QorNLModel and its short forms
    const double* nominal = nullptr;
    int* pivots = nullptr;
    int solverFlags = 0;
    int forceNewton = 0;
    const char* tag = nullptr;
    int simulation = -1;
    int* helpPrinted = nullptr;
};

// The arguments of one step. The pointers stay the caller's, and *ido, work and state have to
// survive from call to call, since a solve is spread over several of them.
struct LoggedCall {
    int* ido;
    int type;
    int n;
    double* x;
    double* fvec;
    double* fjac;
    double tol;
    double tolConv;
    int* info;
    double* work;
    int lwork;
    int* state;
    int flags;
    int systemNumber;
    double time;
    int* resCount;
    int* jacCount;
    int numberOfSystems;
    const char* const* names;
    int* failed;
};

bool finiteResiduals(int n, const double* fvec) {
    // Negated so that NaN, which fails both comparisons, counts as not finite; -kLargest and
    // kLargest themselves are refused too.
    for (int i = 0; i < n; ++i)
        if (!(fvec[i] > -kLargest && fvec[i] < kLargest)) return false;
    return true;
}

void printHeader(const LoggedCall& c, const LogSetup& s) {
    logText(" ", 1);
    static constexpr char kNumber[] = "Solving nonlinear system of equations number = ";
    logTextInt(kNumber, &c.systemNumber, sizeof kNumber - 1);
    if (s.model && s.tag != nullptr) kernel::messageLine(s.tag);
    static constexpr char kTime[] = "        iteratively at Time = ";
    logTextReal(kTime, &c.time, sizeof kTime - 1);
}

void printIterates(const LoggedCall& c, const LogSetup& s, int code) {
    int count = c.n;
    if (c.x != nullptr) {
        if (c.names != nullptr)
            printNamedVector(c.n, c.x, c.names, 0);
        else
            logTextVector("", c.x, &count, 0);
    }
    if (!s.model) return;
    // Code -1 marks a start, also one set after a failed first evaluation, and its residuals are
    // not printed.
    if (code != -1 && c.fvec != nullptr) {
        logText("Residual:", 9);
        logTextVector("", c.fvec, &count, 0);
    }
    logText(" ", 1);
}

void count(const LoggedCall& c, const LogSetup& s, int code) {
    // Only a system number the summaries know of is counted.
    if (c.systemNumber < 1 || c.systemNumber > c.numberOfSystems) return;
    const int at = c.systemNumber - 1;
    if (c.resCount != nullptr) {
        // Positive codes count for all wrappers, -40 to -10 only for the model forms. A model code
        // of -15 raises both counters; a code raised from 2 to 102 by a non-finite residual counts
        // as a residual but not as a Jacobian.
        if (code > 0 || (s.model && code >= -40 && code <= -10)) ++c.resCount[at];
    }
    if (c.jacCount != nullptr) {
        if (code == 2 || (s.model && code >= -19 && code <= -11)) ++c.jacCount[at];
        if (s.model && code == 3) --c.jacCount[at];
    }
}

// Runs one step of a solve that the caller drives by reverse communication: texts and counters
// from the incoming code, then QorNL, then the closing report. While *ido comes back positive, the
// caller has to act on it and call again.
int loggedSolve(const LoggedCall& c, const LogSetup& s) {
    if (c.ido == nullptr || c.info == nullptr) return 0;
    const int F = c.flags;
    // Quiet silences the non-finite residual texts even when the summary is asked for.
    const bool quietResiduals = (F & kFlagQuiet) != 0;

    // Model forms start at any negative code, the others only at -1. It is read before the
    // residual check, which may itself set *ido to -1, so an incoming 0 changed there prints no
    // header.
    const bool starting = s.model ? *c.ido < 0 : *c.ido == -1;
    if (starting && (F & kFlagSummary) != 0) printHeader(c, s);

    // Only codes below 100 are examined, so one that already carries the offset is not raised
    // twice. A code of 1 with a NaN residual becomes 101; a code of 0 or less becomes -1.
    if (s.model && *c.ido < 100 && c.n > 0 && c.fvec != nullptr && !finiteResiduals(c.n, c.fvec)) {
        if (*c.ido <= 0) {
            if (!quietResiduals) printLine(0, "First evaluation failed for non-linear solver.\n");
            *c.ido = -1;
        } else {
            if (!quietResiduals) {
                printLine(0, "Residual was NaN or Inf.\n");
                printLine(0, "Non-linear solver will attempt to handle this problem.\n");
            }
            *c.ido += 100;
        }
    }

    // Taken after the adjustment above and before QorNL replaces *ido, so texts and counters see
    // the code the solver is given.
    const int code = *c.ido;
    if ((F & kFlagIterates) != 0 && code != 3 && !(s.model && code == 5)) printIterates(c, s, code);
    count(c, s, code);

    const int result =
        QorNL(c.ido, c.type, c.n, c.x, c.fvec, c.fjac, c.tol, c.tolConv, c.info, c.work, c.lwork,
              c.state, s.nominal, c.names, s.pivots, s.solverFlags, s.forceNewton);
    if (*c.ido > 0) return result;

    // Reached only when a solve has ended, so the tag is not registered at each step.
    if (s.model && (F & kFlagRegisterTags) != 0)
        kernel::dsRegisterNonlinearTag(c.numberOfSystems, c.systemNumber, s.tag);

    // 1 is the one value that counts as success, so the argument errors of QorNL (0 and -1) are
    // handled as failures too.
    if (*c.info != 1) {
        // The summary flag overrides the quiet flag: a failure goes unreported only when quiet is
        // set and summary is not.
        if ((F & kFlagSummary) != 0 || (F & kFlagQuiet) == 0) {
            reportNonlinearFailure(&c.time, &c.systemNumber, c.info, &c.n, &c.type, &c.tol, c.x,
                                   c.fvec, c.resCount, c.jacCount, &c.numberOfSystems, c.names,
                                   factorOf(c.work, c.lwork, c.n), s.tag, s.simulation, F,
                                   s.helpPrinted);
        }
        // Set here but never cleared, so one flag can gather the failures of several systems;
        // resetting it is up to the caller.
        if (c.failed != nullptr) *c.failed = 1;
    } else if ((F & kFlagSummary) != 0) {
        QorNLSummary(&c.systemNumber, &c.n, c.x, c.fvec, c.resCount, c.jacCount, &c.numberOfSystems,
                     c.names);
    }
    return result;
}

}  // namespace

int QorNL(int* ido, int type, int n, double* x, double* fvec, double* fjac, double tol,
          double tolConv, int* info, double* work, int lwork, int* state, const double* nominal,
          const char* const* names, int* pivots, int flags, int forceNewton) {
    if (ido == nullptr || info == nullptr) return 0;
    const QorNLWorkLayout layout = qorNLWorkLayout(n);
    // Tested before the other arguments, so a short lwork gives *info = -1 and returns the needed
    // length even when work is null.
    if (lwork < layout.length) {
        *info = kInfoLengthTooSmall;
        *ido = 0;
        return clampToInt(layout.length);
    }
    if (type < 1 || type > 3) {
        *info = 0;
        *ido = 0;
        return 0;
    }
    if (work == nullptr || state == nullptr || n <= 0) {
        *info = 0;
        *ido = 0;
        return 0;
    }
    // Types 2 and 3 share a mode; type 3 differs in announcing a given first Jacobian and in its
    // lower evaluation limit.
    const int mode = type == 1 ? 1 : 2;
    const int firstJacobianGiven = type == 3 ? 1 : 0;
    // The product is formed in 64 bits and then clamped. With n = 4 the limit is 1000 for type 2
    // and 500 otherwise; with n = 20000000 and type 2 the product 4000000200 becomes INT_MAX.
    const int maxfev = clampToInt(static_cast<std::int64_t>(type == 2 ? 200 : 100) * (n + 1));

    // Scales the tolerances with the system size: sqrt(n)*tol is the Euclidean norm of n
    // components of size tol. With n = 4 and tol = 1e-6, xtol is 2e-6.
    const double root = std::sqrt(static_cast<double>(n));
    double xtol = root * tol;
    // Written as a negation so that a NaN tolerance gets the default as well as a zero or negative
    // one.
    if (!(xtol > 0.0)) xtol = detail::kSqrtEpsilon;
    // Never looser than xtol: with n = 4, tol = 1e-6 and tolConv = 1e-3, the product 2e-3 is cut
    // to 2e-6.
    const double tolc = std::min(root * tolConv, xtol);

    double* scratch = work + layout.scratch;
    // These start at zero in each call and are dropped at its end; the running totals are those
    // that count keeps in resCount and jacCount.
    int nfev = 0;
    int njev = 0;
    const int jeval = detail::QorNLIterate(
        ido, mode, n, x, fvec, fjac, n, xtol, tolc, maxfev, n - 1, n - 1, nominal,
        work + layout.diag, work + layout.rscale, kFactor, info, &nfev, &njev, work + layout.r,
        clampToInt(layout.rLength), scratch, scratch + n, scratch + 2 * n, scratch + 3 * n,
        scratch + 4 * n, firstJacobianGiven, work, state, names, pivots, flags, forceNewton);
    // Callers get 4 for both outcomes and never see a 5.
    if (*info == 5) *info = 4;
    return jeval;
}

int QorNLPlain(int* ido, int type, int n, double* x, double* fvec, double* fjac, double tol,
               double tolConv, int* info, double* work, int lwork, int* state,
               const double* nominal) {
    return QorNL(ido, type, n, x, fvec, fjac, tol, tolConv, info, work, lwork, state, nominal,
                 nullptr, nullptr, 0, 0);
}

int QorNLByRef(int* ido, const int* type, const int* n, double* x, double* fvec, double* fjac,
               const double* tol, const double* tolConv, int* info, double* work, const int* lwork,
               int* state) {
    // The returned work length is dropped, so too short an array shows only in *info = -1.
    QorNL(ido, valueOr(type), valueOr(n), x, fvec, fjac, valueOr(tol), valueOr(tolConv), info, work,
          valueOr(lwork), state, nullptr, nullptr, nullptr, 0, 0);
    return 0;
}

void resetStaticQorNLState() { std::fill_n(detail::staticQorNLState(), kQorNLStateInts, 0); }

// All calls share the one static state, so the steps of two solves must not be interleaved. tol
// serves as both tolerances.
int QorNLLoggedStatic(int* ido, const int* type, const int* n, double* x, double* fvec,
                      double* fjac, const double* tol, int* info, double* work, const int* lwork,
                      const int* flags, const int* systemNumber, const double* time, int* resCount,
                      int* jacCount, const int* numberOfSystems, int* failed) {
    const LoggedCall c{ido,
                       valueOr(type),
                       valueOr(n),
                       x,
                       fvec,
                       fjac,
                       valueOr(tol),
                       valueOr(tol),
                       info,
                       work,
                       valueOr(lwork),
                       detail::staticQorNLState(),
                       valueOr(flags),
                       valueOr(systemNumber),
                       valueOr(time),
                       resCount,
                       jacCount,
                       valueOr(numberOfSystems),
                       nullptr,
                       failed};
    return loggedSolve(c, LogSetup{});
}

int QorNLLogged(int* ido, const int* type, const int* n, double* x, double* fvec, double* fjac,
                const double* tol, const double* tolConv, int* info, double* work, const int* lwork,
                int* state, const int* flags, const int* systemNumber, const double* time,
                int* resCount, int* jacCount, const int* numberOfSystems, const char* const* names,
                int* failed) {
    const LoggedCall c{ido,
                       valueOr(type),
                       valueOr(n),
                       x,
                       fvec,
                       fjac,
                       valueOr(tol),
                       valueOr(tolConv),
                       info,
                       work,
                       valueOr(lwork),
                       state,
                       valueOr(flags),
                       valueOr(systemNumber),
                       valueOr(time),
                       resCount,
                       jacCount,
                       valueOr(numberOfSystems),
                       names,
                       failed};
    // The default setup leaves the solver flags at 0: the caller's flags steer only the texts and
    // reports here, and residuals are not checked for NaN or Inf.
    return loggedSolve(c, LogSetup{});
}

int QorNLLoggedUnnamed(int* ido, const int* type, const int* n, double* x, double* fvec,
                       double* fjac, const double* tol, const double* tolConv, int* info,
                       double* work, const int* lwork, int* state, const int* flags,
                       const int* systemNumber, const double* time, int* resCount, int* jacCount,
                       const int* numberOfSystems, int* failed) {
    return QorNLLogged(ido, type, n, x, fvec, fjac, tol, tolConv, info, work, lwork, state, flags,
                       systemNumber, time, resCount, jacCount, numberOfSystems, nullptr, failed);
}

int QorNLLoggedOneTol(int* ido, const int* type, const int* n, double* x, double* fvec,
                      double* fjac, const double* tol, int* info, double* work, const int* lwork,
                      int* state, const int* flags, const int* systemNumber, const double* time,
                      int* resCount, int* jacCount, const int* numberOfSystems, int* failed) {
    return QorNLLogged(ido, type, n, x, fvec, fjac, tol, tol, info, work, lwork, state, flags,
                       systemNumber, time, resCount, jacCount, numberOfSystems, nullptr, failed);
}

int QorNLModel(int* ido, int type, int n, double* x, double* fvec, double* fjac, double tol,
               double tolConv, int* info, double* work, int lwork, int* state, int flags,
               int forceNewton, int systemNumber, double time, int* resCount, int* jacCount,
               int numberOfSystems, const char* const* names, const double* nominal, int* failed,
               const char* tag, int simulation, int* helpPrinted) {
    const LoggedCall c{ido,   type,         n,    x,        fvec,     fjac,
                       tol,   tolConv,      info, work,     lwork,    state,
                       flags, systemNumber, time, resCount, jacCount, numberOfSystems,
                       names, failed};
    LogSetup s;
    s.model = true;
    s.nominal = nominal;
    // The pivots live inside state and so persist with it. A null state gives null pivots, and
    // QorNL then refuses the call.
    s.pivots = state != nullptr ? state + kQorNLPivotOffset : nullptr;
    // Unlike in the plain logging wrappers, the same flags reach both the texts and the solver.
    s.solverFlags = flags;
    s.forceNewton = forceNewton;
    s.tag = tag;
    s.simulation = simulation;
    s.helpPrinted = helpPrinted;
    return loggedSolve(c, s);
}

int QorNLModelNoTag(int* ido, int type, int n, double* x, double* fvec, double* fjac, double tol,
                    double tolConv, int* info, double* work, int lwork, int* state, int flags,
                    int forceNewton, int systemNumber, double time, int* resCount, int* jacCount,
                    int numberOfSystems, const char* const* names, const double* nominal,
                    int* failed) {
    // The simulation number is 0 here, not the -1 that the plain logging wrappers leave in
    // LogSetup.
    return QorNLModel(ido, type, n, x, fvec, fjac, tol, tolConv, info, work, lwork, state, flags,
                      forceNewton, systemNumber, time, resCount, jacCount, numberOfSystems, names,
                      nominal, failed, nullptr, 0, nullptr);
}

int QorNLModelNoTagNoForce(int* ido, int type, int n, double* x, double* fvec, double* fjac,
                           double tol, double tolConv, int* info, double* work, int lwork,
                           int* state, int flags, int systemNumber, double time, int* resCount,
                           int* jacCount, int numberOfSystems, const char* const* names,
                           const double* nominal, int* failed) {
    return QorNLModel(ido, type, n, x, fvec, fjac, tol, tolConv, info, work, lwork, state, flags, 0,
                      systemNumber, time, resCount, jacCount, numberOfSystems, names, nominal,
                      failed, nullptr, 0, nullptr);
}

}  // namespace solvers
