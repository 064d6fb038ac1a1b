// DEABM's Adams step with its error test, order and step-size selection, the
// starting step and the interpolation between step points.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "integrators/common/start_step.h"
#include "integrators/common/step_size.h"
#include "integrators/ode/deabm_impl.h"

namespace integrators::detail {

namespace {

constexpr std::array<double, 14> kTwo = {0,   2,   4,    8,    16,   32,   64,
                                         128, 256, 512, 1024, 2048, 4096, 8192};
constexpr std::array<double, 14> kGstr = {0,       0.5,     0.0833,  0.0417, 0.0264,
                                          0.0188,  0.0143,  0.0114,  0.00936, 0.00789,
                                          0.00679, 0.00592, 0.00524, 0.00468};

// One DEABM step on the work record: attempts from the current order and
// step size until one passes the error test (or the step is refused), then
// the corrector and the order and step size of the next step.
class DeabmStep {
public:
    DeabmStep(int* request, DeabmRhs F, DeabmWork& w, bool& crash, bool& nanEstimate,
              double* rpar, int* ipar)
        : request_(request), F_(F), w_(w), crash_(crash), nanEstimate_(nanEstimate),
          rpar_(rpar), ipar_(ipar), n_(w.n), x_(w.x()), h_(w.h()), eps_(w.eps()),
          hold_(w.hold()), k_(w.kord()), kold_(w.kold()), ns_(w.ns()), fouru_(w.fouru()),
          y_(w.yy()), yp_(w.yp()), wt_(w.wt()), p_(w.p()), alpha_(w.alpha()), beta_(w.beta()),
          psi_(w.psi()), v_(w.v()), wv_(w.w()), sig_(w.sig()), g_(w.g()), f_(w.flags) {}

    // 0, CRASH telling whether the step was refused; 1 when F failed.
    int run();

private:
    // Too small a step or too stringent tolerances: true when nothing is
    // taken (H or EPS raised for the caller).
    bool refused();
    // The first step of a problem: its size and the differences; 1 F failed.
    int start();
    // The coefficients of the attempt; those that do not change for a
    // constant step are kept.
    void coefficients();
    // The predicted solution and differences, F at the new X; 1 F failed.
    int predict();
    // The error estimates at orders K, K-1, K-2 and the order they suggest.
    void estimates();
    // The failed attempt undone and the next one's order and step size;
    // true when the step size fell below the rounding limit.
    bool retreat();
    // The corrector, F at the step's end, the differences; 1 F failed.
    int correct();
    // The order for the next step.
    void chooseOrder();
    // The step size for the next step.
    void chooseStepSize();
    double& phi(int l, int i) const { return w_.phi(l, i); }

    int* request_;
    DeabmRhs F_;
    DeabmWork& w_;
    bool& crash_;
    bool& nanEstimate_;
    double* rpar_;
    int* ipar_;
    const int n_;
    double& x_;
    double& h_;
    double& eps_;
    double& hold_;
    int& k_;
    int& kold_;
    int& ns_;
    const double fouru_;
    const base::Vec1<double> y_, yp_, wt_, p_;
    const base::Vec1<double> alpha_, beta_, psi_, v_, wv_, sig_, g_;
    DeabmFlags& f_;
    double p5eps_ = 0;
    double round_ = 0;
    int ifail_ = 0;
    double erk_ = 0, erkm1_ = 0, erkm2_ = 0, err_ = 0;
    int knew_ = 0;
};

int DeabmStep::run() {
    if (refused()) return 0;
    if (start() != 0) return 1;
    knew_ = k_;
    for (;;) {
        coefficients();
        if (predict() != 0) return 1;
        estimates();
        // Accepted only if within the bound: a NaN estimate fails the test.
        if (err_ <= eps_) break;
        if (retreat()) return 0;
    }
    if (correct() != 0) return 1;
    chooseOrder();
    chooseStepSize();
    return 0;
}

bool DeabmStep::refused() {
    // Too small a step or too stringent tolerances: nothing is taken.
    crash_ = true;
    nanEstimate_ = false;
    if (std::fabs(h_) < fouru_ * std::fabs(x_)) {
        h_ = withSignOf(fouru_ * std::fabs(x_), h_);
        return true;
    }
    p5eps_ = 0.5 * eps_;
    round_ = 0;
    for (int l = 1; l <= n_; ++l) round_ += (y_(l) / wt_(l)) * (y_(l) / wt_(l));
    round_ = w_.twou() * std::sqrt(round_);
    if (p5eps_ < round_) {
        eps_ = 2 * round_ * (1 + fouru_);
        return true;
    }
    crash_ = false;
    return false;
}

int DeabmStep::start() {
    g_(1) = 1;
    g_(2) = 0.5;
    sig_(1) = 1;
    if (f_.start) {
        for (int l = 1; l <= n_; ++l) {
            phi(l, 1) = yp_(l);
            phi(l, 2) = 0;
        }
        const double big = std::sqrt(std::numeric_limits<double>::max());
        StartStepRhs rhs{[](void* self, double* t, double* y, double* f) {
                             auto& step = *static_cast<DeabmStep*>(self);
                             return step.F_(step.request_, t, y, f, step.rpar_, step.ipar_);
                         },
                         this};
        if (startStepSize(rhs, n_, x_, x_ + h_, y_.data(), yp_.data(), wt_.data(), 1, w_.nfe(),
                          1e-14, big, w_.phiColumn(3), w_.phiColumn(4), w_.phiColumn(5),
                          w_.phiColumn(6), h_) != 0)
            return 1;
        hold_ = 0;
        k_ = 1;
        kold_ = 0;
        w_.kprev() = 0;
        f_.start = false;
        f_.phase1 = true;
        f_.nornd = true;
        if (p5eps_ <= 100 * round_) {
            f_.nornd = false;
            for (int l = 1; l <= n_; ++l) phi(l, 15) = 0;
        }
    }
    return 0;
}

void DeabmStep::coefficients() {
    // Coefficients of the step; those that do not change for a constant
    // step are kept.
    ++w_.ksteps();
    const int kp1 = k_ + 1, kp2 = k_ + 2;
    if (h_ != hold_) ns_ = 0;
    if (ns_ <= kold_) ++ns_;
    const int nsp1 = ns_ + 1;
    if (k_ >= ns_) {
        beta_(ns_) = 1;
        alpha_(ns_) = 1.0 / ns_;
        double temp1 = h_ * ns_;
        sig_(nsp1) = 1;
        for (int i = nsp1; i <= k_; ++i) {
            const double temp2 = psi_(i - 1);
            psi_(i - 1) = temp1;
            beta_(i) = beta_(i - 1) * psi_(i - 1) / temp2;
            temp1 = temp2 + h_;
            alpha_(i) = h_ / temp1;
            sig_(i + 1) = i * alpha_(i) * sig_(i);
        }
        psi_(k_) = temp1;
        if (ns_ <= 1) {
            for (int iq = 1; iq <= k_; ++iq) {
                v_(iq) = 1.0 / (iq * (iq + 1.0));
                wv_(iq) = v_(iq);
            }
        } else {
            if (k_ > w_.kprev()) {
                // The order was raised: the diagonal entry of V.
                v_(k_) = 1.0 / (k_ * (k_ + 1.0));
                for (int j = 1; j <= ns_ - 2; ++j) {
                    const int i = k_ - j;
                    v_(i) -= alpha_(j + 1) * v_(i + 1);
                }
            }
            const int limit1 = kp1 - ns_;
            const double temp5 = alpha_(ns_);
            for (int iq = 1; iq <= limit1; ++iq) {
                v_(iq) -= temp5 * v_(iq + 1);
                wv_(iq) = v_(iq);
            }
            g_(nsp1) = wv_(1);
        }
        for (int i = ns_ + 2; i <= kp1; ++i) {
            const int limit2 = kp2 - i;
            const double temp6 = alpha_(i - 1);
            for (int iq = 1; iq <= limit2; ++iq) wv_(iq) -= temp6 * wv_(iq + 1);
            g_(i) = wv_(1);
        }
        w_.kprev() = k_;
    }
}

int DeabmStep::predict() {
    const int k = k_;
    const int kp1 = k + 1, kp2 = k + 2;
    const int nsp1 = ns_ + 1;
    // Predict the solution and the differences.
    for (int i = nsp1; i <= k_; ++i)
        for (int l = 1; l <= n_; ++l) phi(l, i) *= beta_(i);
    for (int l = 1; l <= n_; ++l) {
        phi(l, kp2) = phi(l, kp1);
        phi(l, kp1) = 0;
        p_(l) = 0;
    }
    for (int j = 1; j <= k_; ++j) {
        const int i = kp1 - j;
        for (int l = 1; l <= n_; ++l) {
            p_(l) += g_(i) * phi(l, i);
            phi(l, i) += phi(l, i + 1);
        }
    }
    if (!f_.nornd) {
        for (int l = 1; l <= n_; ++l) {
            const double tau = h_ * p_(l) - phi(l, 15);
            p_(l) = y_(l) + tau;
            phi(l, 16) = (p_(l) - y_(l)) - tau;
        }
    } else {
        for (int l = 1; l <= n_; ++l) p_(l) = y_(l) + h_ * p_(l);
    }
    w_.xold() = x_;
    x_ += h_;
    if (F_(request_, &x_, p_.data(), yp_.data(), rpar_, ipar_) != 0) return 1;
    ++w_.nfe();
    return 0;
}

void DeabmStep::estimates() {
    const int k = k_;
    const int kp1 = k + 1, km1 = k - 1, km2 = k - 2;
    const double absh = std::fabs(h_);
    // Error estimates at orders k, k - 1, k - 2.
    erkm2_ = erkm1_ = erk_ = 0;
    for (int l = 1; l <= n_; ++l) {
        const double temp3 = 1.0 / wt_(l);
        const double temp4 = yp_(l) - phi(l, 1);
        if (km2 > 0) erkm2_ += ((phi(l, km1) + temp4) * temp3) * ((phi(l, km1) + temp4) * temp3);
        if (km2 >= 0) erkm1_ += ((phi(l, k_) + temp4) * temp3) * ((phi(l, k_) + temp4) * temp3);
        erk_ += (temp4 * temp3) * (temp4 * temp3);
    }
    if (km2 > 0) erkm2_ = absh * sig_(km1) * kGstr[km2] * std::sqrt(erkm2_);
    if (km2 >= 0) erkm1_ = absh * sig_(k_) * kGstr[km1] * std::sqrt(erkm1_);
    const double temp5 = absh * std::sqrt(erk_);
    err_ = temp5 * (g_(k_) - g_(kp1));
    erk_ = temp5 * sig_(kp1) * kGstr[k_];
    knew_ = k_;
    if (km2 > 0) {
        if (std::max(erkm1_, erkm2_) <= erk_) knew_ = km1;
    } else if (km2 == 0) {
        if (erkm1_ <= 0.5 * erk_) knew_ = km1;
    }
}

bool DeabmStep::retreat() {
    // Failed: restore X, PHI and PSI and try again with a smaller step.
    f_.phase1 = false;
    x_ = w_.xold();
    for (int i = 1; i <= k_; ++i) {
        const double temp1 = 1.0 / beta_(i);
        for (int l = 1; l <= n_; ++l) phi(l, i) = temp1 * (phi(l, i) - phi(l, i + 1));
    }
    for (int i = 2; i <= k_; ++i) psi_(i - 1) = psi_(i) - h_;
    ++ifail_;
    double temp2 = 0.5;
    if (ifail_ > 3 && p5eps_ < 0.25 * erk_) temp2 = std::sqrt(p5eps_ / erk_);
    if (ifail_ >= 3) knew_ = 1;
    h_ *= temp2;
    k_ = knew_;
    ns_ = 0;
    if (!(std::fabs(h_) >= fouru_ * std::fabs(x_))) {
        crash_ = true;
        nanEstimate_ = std::isnan(err_);
        h_ = withSignOf(fouru_ * std::fabs(x_), h_);
        eps_ += eps_;
        return true;
    }
    return false;
}

int DeabmStep::correct() {
    // Successful: correct, evaluate, update the differences.
    kold_ = k_;
    hold_ = h_;
    const int kp1 = k_ + 1, kp2 = k_ + 2;
    const double temp1 = h_ * g_(kp1);
    if (!f_.nornd) {
        for (int l = 1; l <= n_; ++l) {
            const double temp3 = y_(l);
            const double rho = temp1 * (yp_(l) - phi(l, 1)) - phi(l, 16);
            y_(l) = p_(l) + rho;
            phi(l, 15) = (y_(l) - p_(l)) - rho;
            p_(l) = temp3;
        }
    } else {
        for (int l = 1; l <= n_; ++l) {
            const double temp3 = y_(l);
            y_(l) = p_(l) + temp1 * (yp_(l) - phi(l, 1));
            p_(l) = temp3;
        }
    }
    if (F_(request_, &x_, y_.data(), yp_.data(), rpar_, ipar_) != 0) return 1;
    ++w_.nfe();
    for (int l = 1; l <= n_; ++l) {
        phi(l, kp1) = yp_(l) - phi(l, 1);
        phi(l, kp2) = phi(l, kp1) - phi(l, kp2);
    }
    for (int i = 1; i <= k_; ++i)
        for (int l = 1; l <= n_; ++l) phi(l, i) += phi(l, kp1);
    return 0;
}

void DeabmStep::chooseOrder() {
    const int k = k_;
    const int kp1 = k + 1, kp2 = k + 2, km1 = k - 1;
    // The order for the next step: the estimate at order k + 1 unless in
    // the first phase, the order is lowered already, or the step changed.
    double erkp1 = 0;
    if (knew_ == km1 || k_ == kDeabmMaxOrder) f_.phase1 = false;
    bool raise = f_.phase1;
    bool lower = !raise && knew_ == km1;
    if (!raise && !lower && kp1 <= ns_) {
        for (int l = 1; l <= n_; ++l) erkp1 += (phi(l, kp2) / wt_(l)) * (phi(l, kp2) / wt_(l));
        erkp1 = std::fabs(h_) * kGstr[kp1] * std::sqrt(erkp1);
        if (k_ <= 1) {
            raise = erkp1 < 0.5 * erk_;
        } else if (erkm1_ <= std::min(erk_, erkp1)) {
            lower = true;
        } else {
            raise = !(erkp1 >= erk_ || k_ == kDeabmMaxOrder);
        }
    }
    if (raise) {
        k_ = kp1;
        erk_ = erkp1;
    } else if (lower) {
        k_ = km1;
        erk_ = erkm1_;
    }
}

void DeabmStep::chooseStepSize() {
    // The step size for the next step.
    double hnew = h_ + h_;
    if (!f_.phase1 && !(p5eps_ >= erk_ * kTwo[k_ + 1])) {
        hnew = h_;
        if (!(p5eps_ >= erk_)) {
            const double r = std::pow(p5eps_ / erk_, 1.0 / (k_ + 1));
            hnew = std::fabs(h_) * std::max(0.5, std::min(0.9, r));
            hnew = withSignOf(std::max(hnew, fouru_ * std::fabs(x_)), h_);
        }
    }
    h_ = hnew;
}

}  // namespace

int deabmStep(int* request, DeabmRhs F, DeabmWork& w, bool& crash, bool& nanEstimate,
              double* rpar, int* ipar) {
    return DeabmStep(request, F, w, crash, nanEstimate, rpar, ipar).run();
}

void deabmInterpolate(const DeabmWork& w, double tout, double* y, double* ypout) {
    const int n = w.n;
    const int kold = w.kold();
    const int kp1 = kold + 1, kp2 = kold + 2;
    const double ox = w.xold();
    const double h = w.x() - ox;
    const double xi = (tout - ox) / h;
    const double xim1 = xi - 1;
    const base::Vec1<double> alpha = w.alpha(), og = w.g(), oy = w.p(), yy = w.yy();
    std::array<double, kDeabmMaxOrder + 3> g{}, c{}, wv{}, wd{};
    double xiq = xi;
    for (int iq = 1; iq <= kp1; ++iq) {
        xiq *= xi;
        wv[iq] = xiq / (iq * (iq + 1.0));
        wd[iq] = 1.0 / (iq * (iq + 1.0));
    }
    // The double integral term: the same recursion over the whole step
    // (xi = 1), where the interpolant meets the new solution.
    for (int i = 2; i <= kold; ++i)
        for (int jq = 1; jq <= kp2 - i; ++jq) wd[jq] -= alpha(i) * wd[jq + 1];
    const double gdi = wd[2];
    g[1] = xi;
    g[2] = 0.5 * xi * xi;
    c[1] = 1;
    c[2] = xi;
    for (int i = 2; i <= kold; ++i) {
        const double alp = alpha(i);
        const double gamma = 1 + xim1 * alp;
        for (int jq = 1; jq <= kp2 - i; ++jq) wv[jq] = gamma * wv[jq] - alp * wv[jq + 1];
        g[i + 1] = wv[1];
        c[i + 1] = gamma * c[i];
    }
    const double sigma = (wv[2] - xim1 * wv[1]) / gdi;
    const double rmu = xim1 * c[kp1] / gdi;
    const double hmu = rmu / h;
    for (int l = 0; l < n; ++l) {
        y[l] = 0;
        ypout[l] = 0;
    }
    for (int j = 1; j <= kold; ++j) {
        const int i = kp2 - j;
        const double gdif = og(i) - og(i - 1);
        const double temp2 = (g[i] - g[i - 1]) - sigma * gdif;
        const double temp3 = (c[i] - c[i - 1]) + rmu * gdif;
        for (int l = 1; l <= n; ++l) {
            y[l - 1] += temp2 * w.phi(l, i);
            ypout[l - 1] += temp3 * w.phi(l, i);
        }
    }
    for (int l = 1; l <= n; ++l) {
        y[l - 1] = ((1 - sigma) * oy(l) + sigma * yy(l)) +
                   h * (y[l - 1] + (g[1] - sigma * og(1)) * w.phi(l, 1));
        ypout[l - 1] = hmu * (oy(l) - yy(l)) + (ypout[l - 1] + (c[1] + rmu * og(1)) * w.phi(l, 1));
    }
}

}  // namespace integrators::detail
