#pragma once
// The core iteration of the nonlinear solver, shared by its files only:
// Powell's hybrid method as a reverse-communication state machine whose state
// lives in the caller's arrays, with row scaling, nominal-value scaling,
// difference Jacobians, recovery from residuals that are not finite, an
// escape from singular Jacobians by perturbation, bracketing for a single
// equation and a diagnostic search along a failed step. One call of
// QorNLIterate is one Iteration; its steps stand in four files by concern:
// qornl_iterate.cpp the call's entry, dispatch, start and evaluations;
// qornl_jacobian.cpp the Jacobian, its scaling, factors and the escape from a
// singular one; qornl_step.cpp the step, its acceptance and the termination
// tests; qornl_recovery.cpp failed evaluations, the sign search, the
// diagnostic search and the console stop.
//
// Scratch vectors: wa1 qtf; wa2 the step p (kept for the searches); wa3 the
// saved iterate x, the diagonal of R from qrfac, the base point of a search;
// wa4 the saved residual, the base residual of a difference Jacobian or a
// search; wa5 the predicted residual, the displacement of a search.

#include <algorithm>

#include "base/one_based.h"
#include "solvers/nonlinear/qornl_impl.h"

namespace solvers::detail {

// Request codes.
inline constexpr int kEvaluate = 1;
inline constexpr int kJacobian = 2;
inline constexpr int kDifferencePoint = 3;
inline constexpr int kTrialPoint = 4;
inline constexpr int kSearchPoint = 5;
inline constexpr int kSignPoint = 6;
inline constexpr int kHalvingPoint = 88;
inline constexpr int kFailed = 100;  // added by the caller when f could not be evaluated

inline constexpr int kInfoImproper = 0;
inline constexpr int kInfoConverged = 1;
inline constexpr int kInfoUnderWay = 10;

inline bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

class Iteration {
public:
    Iteration(int* ido, int mode, int n, double* x, double* fvec, double* fjac, int ldfjac,
              double xtol, double tolc, int maxfev, int ml, int mu, const double* nominal,
              double* diag, double* rscale, double factor, int* info, double* R, int lr,
              double* wa1, double* wa2, double* wa3, double* wa4, double* wa5,
              int firstJacobianGiven, double* persistent, int* state, const char* const* names,
              int* P, int flags, int forceNewton)
            : ido_(*ido), mode_(mode), n_(n), x_(x, n), f_(fvec, n), fjac_(fjac, ldfjac, n),
              fjacData_(fjac), ldfjac_(ldfjac), xtol_(xtol), tolc_(tolc), maxfev_(maxfev), ml_(ml),
              mu_(mu), nominal_(nominal), diag_(diag, n), rscale_(rscale, n), factor_(factor),
              info_(*info), R_(R, lr), lr_(lr), qtf_(wa1, n), p_(wa2, n), w3_(wa3, n), w4_(wa4, n),
              w5_(wa5, n), firstJacobianGiven_(firstJacobianGiven), d_(persistent), s_(state),
              names_(names), P_(P), flags_(flags), forceNewton_(forceNewton),
              debug_((flags & kFlagDebug) != 0), verbose_(debug_ && (flags & kFlagIterates) != 0) {}

    void run();

private:
    // A positive code that continues the solve under way; every other value
    // starts a new one.
    static bool resumesSolve(int code);
    static int starting(int code) { return code > 0 ? 0 : code; }
    bool resuming() const { return inRange(code_, -40, -20); }

    // Every vector the iteration needs is given.
    bool arraysUsable() const;
    double nominal(int j) const { return nominal_ != nullptr ? nominal_[j - 1] : 1.0; }
    double& d(int k) { return d_[k]; }
    int& s(int k) { return s_[k]; }

    // Call entry of a starting call.
    void initializeSolve();
    // Takes the caller's answer to the last request on to its step.
    void dispatch();

    // ---- requests and the end of a solve

    // Asks the caller for what the code names; the solve is under way.
    void request(int code);
    // Ends the solve with INFO, fvec unscaled when asked.
    void finish(int info, bool unscale);

    // Ends the solve; a failure under the debug flag first walks the
    // diagnostic search along the failed step.
    void end(int info, bool unscale = true);
    // fvec times (or divided by) the row scales.
    void scaleResidual();
    void unscaleResidual();
    double residualNorm() { return normOrLargest(n_, f_.data()); }

    // ---- Start and the outer iteration

    // A new solve: the input checked, f asked for at the start.
    void start();
    // An argument no solve can run with.
    bool improperInput() const;
    // One equation: the last points with a negative and a positive f.
    void bookkeeping(double xv, double fv);
    // One equation with both signs of f seen.
    bool bracketComplete() const;
    double lo() const { return std::min(d_[kLastNegative], d_[kLastPositive]); }
    double hi() const { return std::max(d_[kLastNegative], d_[kLastPositive]); }

    // fvec holds the unscaled f(x) here.
    void evaluateAtX();

    // ---- difference Jacobian

    // One column step of the difference Jacobian by reverse communication.
    void differenceStep(int status);
    void startDifferenceJacobian() { differenceStep(kJacStart); }
    void continueDifferenceJacobian(bool failed);

    // ---- factorization

    // The Jacobian at hand scaled and factored, or its singularity handled.
    void factorize();
    // One equation: the derivative's sign differs from the one seen before.
    bool derivativeSignChanged();

    // Row scaling; returns the zero-row count (n + 1 when a zero row has a
    // nonzero residual).
    int scaleRows();
    // A singular Jacobian: the escape by perturbing one variable after
    // another; true when it asked the caller or ended the solve.
    bool singularHandling(int z, int zeroRows);

    // Code 88 answered.
    void halving();
    // Keeps the perturbed point, halves the perturbation or moves to the next
    // variable.
    void halvingDecision();

    // Steps 7 to 9 of the factorization: R, qtf, Q and the variable scaling;
    // then the next step.
    void completeFactorization();
    // The variable scaling at the first iteration, qtf, R and Q stored.
    void storeFactorization();

    // ---- the inner iteration

    int position(int j) const { return P_ != nullptr ? P_[j - 1] : j; }

    // The dogleg step from the factors; f asked for at the trial point.
    void step();
    // One equation: a step that leaves the bracket is replaced by its middle.
    void bisection();

    // The caller has f at the trial point (or could not evaluate it).
    void evaluateStep(bool failed);
    // The trial point and its scaled residual into wa3, wa4 and FNORM1; x and
    // fvec back at the iterate (a failed evaluation: FNORM1 the largest).
    void trialResidual(bool failed);
    // The trust region's radius from the ratio of actual to predicted decrease.
    void updateRadius();
    // qtf := Q^T fvec for an accepted step without a Broyden update.
    void followAcceptedResidual();

    // Whether x is a root to the tolerance in a sense that the units of the
    // variables and equations do not change: the Newton step from x is within
    // it and the residual is not larger than at the start. Only the
    // Jacobian at x itself (fresh, the step rejected) makes the scaled
    // residual count; after an earlier point's scales, or where the
    // quotient is no derivative, the residual itself must pass.
    bool isRootAtX(double tol, bool accepted);
    // One equation whose sign change has been seen, scaled by a difference
    // quotient: across a jump of f that quotient is no derivative, and the
    // scale it gives hides a residual that is not small at all.
    bool quotientAcrossSignChange() const;
    // The largest residual row in the caller's units has a row scale below
    // tol times the largest: a new Jacobian at x must confirm the point.
    bool rowScaleHidesResidual(double tol) const;
    // The same with a Jacobian from the caller: the step just taken, longer
    // than rounding, failed where its linear model promised a decrease. A
    // jump of f looks so, whatever Jacobian the caller gives for it.
    bool stepContradictsModel() const;
    bool notAboveStart(double unscaled) const { return unscaled <= d_[kStartResidual]; }
    // The norm of the residual without its row scales (fvec holds it scaled);
    // wa3 is free wherever a convergence test runs.
    double unscaledNorm();
    // Whether the Newton step from x with the current factors, R^-1 Q^T fvec,
    // is within tol in the variable scaling diag. Row scales cancel in it. A
    // zero pivot with a nonzero right-hand side: no step reaches a root. wa3
    // holds the step.
    bool newtonStepWithin(double tol);
    // The same step measured at x itself; wa3 holds the step in the scaling
    // diag.
    bool stepWithinAtX(double tol);
    // The magnitude of variable j at x that a converged step is measured by:
    // |x(j)| + nominal(j), or, without nominal values, |x(j)| + unitAtX().
    double sizeAtX(int j, double unit) const;
    double unitAtX() const;
    double columnLength(int j) const;
    double typicalColumn() const;
    double columnShare(int j, double typical) const;
    // The step p just taken, measured at the point x it reached; uses wa3.
    double stepAtX();

    // Returns true when the solve ended, or when a new Jacobian at x is to
    // confirm that it has converged.
    bool terminationTests(bool accepted);

    // Rank-one update of Q and R from the scaled trial residual in wa4 and the
    // predicted residual in wa5. The step p becomes D^2 p / |D p|.
    void broydenUpdate(bool accepted);

    // ---- non-finite residuals

    // Code 101: f(x) could not be evaluated at a point asked for by code 1.
    void failedEvaluation();

    // ---- single equation: sign-change search

    double unit() const { return nominal_ != nullptr ? nominal_[0] : 1.0; }

    // fvec is scaled after a Broyden update, unscaled at the start of a
    // factorization.
    void startSignSearch(bool afterUpdate);
    // The caller has f at a point of the sign search.
    void signPoint(bool failed);

    // ---- the diagnostic search along the failed step

    // One row of the diagnostic search's table.
    void printRow(double alpha, double g, bool baseRow, bool last);

    // fvec is scaled here, x the point the search starts from.
    void startSearch(bool fromConsole);
    // The caller has f at a point of the search.
    void searchPoint();
    // The iterate back and the pending end of the solve.
    void endSearch();

    // ---- a stop asked for at the console

    // Brings x and fvec (scaled) back to the iterate that the request left.
    void restoreIterate();
    // Ends the solve with INFO 5 through the diagnostic search.
    void consoleStop();

    int& ido_;
    int code_ = 0;
    int mode_;
    int n_;
    base::Vec1<double> x_;
    base::Vec1<double> f_;
    base::Mat1<double> fjac_;
    double* fjacData_;
    int ldfjac_;
    double xtol_;
    double tolc_;
    int maxfev_;
    int ml_;
    int mu_;
    const double* nominal_;
    base::Vec1<double> diag_;
    base::Vec1<double> rscale_;
    double factor_;
    int& info_;
    base::Vec1<double> R_;
    int lr_;
    base::Vec1<double> qtf_;
    base::Vec1<double> p_;
    base::Vec1<double> w3_;
    base::Vec1<double> w4_;
    base::Vec1<double> w5_;
    int firstJacobianGiven_;
    double* d_;
    int* s_;
    const char* const* names_;
    int* P_;
    int flags_;
    int forceNewton_;
    bool debug_;
    bool verbose_;
    // The last step test failed only on its rate: the steps are within tol
    // but shrink too slowly to bound the distance left.
    bool slowSteps_ = false;
};

}  // namespace solvers::detail
