#pragma once
// DEABM's work arrays by name, and the step, starting-step and
// interpolation routines the interval routine calls.

#include <cstdint>

#include "base/one_based.h"

namespace integrators::detail {

using DeabmRhs = int (*)(int*, double*, double*, double*, double*, int*);

inline constexpr int kDeabmMaxOrder = 12;
inline constexpr int kDeabmPhiColumns = 16;
inline constexpr std::int64_t deabmRealLength(std::int64_t n) { return 130 + 21 * n; }
inline constexpr int kDeabmIntegerLength = 50;

// The five flags kept between calls (IWORK 21..25 as +1 / -1).
struct DeabmFlags {
    bool start = true, phase1 = true, nornd = true, stiff = false, intout = false;
};

// Views into RWORK and IWORK (1-based, as the layout names them).
struct DeabmWork {
    int n = 0;
    double* rwork = nullptr;
    int* iwork = nullptr;
    double* options = nullptr;  // the caller's OPTIONS: the range of the call's steps
    DeabmFlags flags;

    double& r(std::int64_t i) const { return rwork[i - 1]; }
    int& iw(int i) const { return iwork[i - 1]; }
    base::Vec1<double> vec(std::int64_t first, std::int64_t len) const {
        return base::Vec1<double>(rwork + first - 1, len);
    }
    std::int64_t N() const { return n; }

    double& tstop() const { return r(1); }
    double& h() const { return r(11); }
    double& eps() const { return r(12); }
    double& x() const { return r(13); }
    base::Vec1<double> ypout() const { return vec(21, N()); }
    double& tstar() const { return r(21 + N()); }
    base::Vec1<double> yp() const { return vec(22 + N(), N()); }
    base::Vec1<double> yy() const { return vec(22 + 2 * N(), N()); }
    base::Vec1<double> wt() const { return vec(22 + 3 * N(), N()); }
    base::Vec1<double> p() const { return vec(22 + 4 * N(), N()); }
    // PHI(l, i), N x 16 column-major.
    double& phi(std::int64_t l, std::int64_t i) const { return r(22 + 5 * N() + (i - 1) * N() + l - 1); }
    double* phiColumn(std::int64_t i) const { return &phi(1, i); }
    base::Vec1<double> alpha() const { return vec(22 + 21 * N(), 12); }
    base::Vec1<double> beta() const { return vec(34 + 21 * N(), 12); }
    base::Vec1<double> psi() const { return vec(46 + 21 * N(), 12); }
    base::Vec1<double> v() const { return vec(58 + 21 * N(), 12); }
    base::Vec1<double> w() const { return vec(70 + 21 * N(), 12); }
    base::Vec1<double> sig() const { return vec(82 + 21 * N(), 13); }
    base::Vec1<double> g() const { return vec(95 + 21 * N(), 13); }
    double& xold() const { return r(119 + 21 * N()); }
    double& hold() const { return r(120 + 21 * N()); }
    double& told() const { return r(121 + 21 * N()); }
    double& delsgn() const { return r(122 + 21 * N()); }
    double& twou() const { return r(123 + 21 * N()); }
    double& fouru() const { return r(124 + 21 * N()); }

    int& nfe() const { return iw(1); }
    int& query() const { return iw(3); }
    int& ns() const { return iw(26); }
    int& kord() const { return iw(27); }
    int& kold() const { return iw(28); }
    int& init() const { return iw(29); }
    int& ksteps() const { return iw(30); }
    int& kle4() const { return iw(31); }
    int& kprev() const { return iw(33); }
    int& ivc() const { return iw(34); }
    int& kgi() const { return iw(45); }
    int& acceptedSteps() const { return iw(46); }  // since INFO(1) = 0
    static constexpr int kFlagsFirst = 21;
};

// One Adams step from X with H (RPDOA4). crash: the step or the tolerances
// were too small (H or EPS changed); nanEstimate: the last error estimate was
// not a number. Result 1 when F failed.
int deabmStep(int* request, DeabmRhs F, DeabmWork& w, bool& crash, bool& nanEstimate,
              double* rpar, int* ipar);

// Y and YPOUT at TOUT from the difference table of the last step.
void deabmInterpolate(const DeabmWork& w, double tout, double* y, double* ypout);

}  // namespace integrators::detail
