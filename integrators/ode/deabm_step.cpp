// DEABM's Adams step with its error test, order and step-size selection, the
// starting step and the interpolation between step points.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "integrators/common/max_norm.h"
#include "integrators/ode/deabm_impl.h"

namespace integrators::detail {

namespace {

constexpr std::array<double, 14> kTwo = {0,   2,   4,    8,    16,   32,   64,
                                         128, 256, 512, 1024, 2048, 4096, 8192};
constexpr std::array<double, 14> kGstr = {0,       0.5,     0.0833,  0.0417, 0.0264,
                                          0.0188,  0.0143,  0.0114,  0.00936, 0.00789,
                                          0.00679, 0.00592, 0.00524, 0.00468};

double sign(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace

int deabmStep(int* request, DeabmRhs F, DeabmWork& w, bool& crash, bool& nanEstimate,
              double* rpar, int* ipar) {
    const int n = w.n;
    double& x = w.x();
    double& h = w.h();
    double& eps = w.eps();
    double& hold = w.hold();
    int& k = w.kord();
    int& kold = w.kold();
    int& ns = w.ns();
    const double fouru = w.fouru();
    const base::Vec1<double> y = w.yy(), yp = w.yp(), wt = w.wt(), p = w.p();
    const base::Vec1<double> alpha = w.alpha(), beta = w.beta(), psi = w.psi(), v = w.v(),
                               wv = w.w(), sig = w.sig(), g = w.g();
    DeabmFlags& f = w.flags;
    auto phi = [&w](int l, int i) -> double& { return w.phi(l, i); };

    // Too small a step or too stringent tolerances: nothing is taken.
    crash = true;
    nanEstimate = false;
    if (std::fabs(h) < fouru * std::fabs(x)) {
        h = sign(fouru * std::fabs(x), h);
        return 0;
    }
    const double p5eps = 0.5 * eps;
    double round = 0;
    for (int l = 1; l <= n; ++l) round += (y(l) / wt(l)) * (y(l) / wt(l));
    round = w.twou() * std::sqrt(round);
    if (p5eps < round) {
        eps = 2 * round * (1 + fouru);
        return 0;
    }
    crash = false;
    g(1) = 1;
    g(2) = 0.5;
    sig(1) = 1;
    if (f.start) {
        for (int l = 1; l <= n; ++l) {
            phi(l, 1) = yp(l);
            phi(l, 2) = 0;
        }
        const double big = std::sqrt(std::numeric_limits<double>::max());
        if (deabmStartStep(request, F, n, x, x + h, y.data(), yp.data(), wt.data(), 1, w.nfe(),
                           1e-14, big, w.phiColumn(3), w.phiColumn(4), w.phiColumn(5),
                           w.phiColumn(6), rpar, ipar, h) != 0)
            return 1;
        hold = 0;
        k = 1;
        kold = 0;
        w.kprev() = 0;
        f.start = false;
        f.phase1 = true;
        f.nornd = true;
        if (p5eps <= 100 * round) {
            f.nornd = false;
            for (int l = 1; l <= n; ++l) phi(l, 15) = 0;
        }
    }
    int ifail = 0;
    double erk = 0, erkm1 = 0, erkm2 = 0, err = 0;
    int knew = k;
    for (;;) {
        // Coefficients of the step; those that do not change for a constant
        // step are kept.
        ++w.ksteps();
        const int kp1 = k + 1, kp2 = k + 2, km1 = k - 1, km2 = k - 2;
        if (h != hold) ns = 0;
        if (ns <= kold) ++ns;
        const int nsp1 = ns + 1;
        if (k >= ns) {
            beta(ns) = 1;
            alpha(ns) = 1.0 / ns;
            double temp1 = h * ns;
            sig(nsp1) = 1;
            for (int i = nsp1; i <= k; ++i) {
                const double temp2 = psi(i - 1);
                psi(i - 1) = temp1;
                beta(i) = beta(i - 1) * psi(i - 1) / temp2;
                temp1 = temp2 + h;
                alpha(i) = h / temp1;
                sig(i + 1) = i * alpha(i) * sig(i);
            }
            psi(k) = temp1;
            if (ns <= 1) {
                for (int iq = 1; iq <= k; ++iq) {
                    v(iq) = 1.0 / (iq * (iq + 1.0));
                    wv(iq) = v(iq);
                }
            } else {
                if (k > w.kprev()) {
                    // The order was raised: the diagonal entry of V.
                    v(k) = 1.0 / (k * (k + 1.0));
                    for (int j = 1; j <= ns - 2; ++j) {
                        const int i = k - j;
                        v(i) -= alpha(j + 1) * v(i + 1);
                    }
                }
                const int limit1 = kp1 - ns;
                const double temp5 = alpha(ns);
                for (int iq = 1; iq <= limit1; ++iq) {
                    v(iq) -= temp5 * v(iq + 1);
                    wv(iq) = v(iq);
                }
                g(nsp1) = wv(1);
            }
            for (int i = ns + 2; i <= kp1; ++i) {
                const int limit2 = kp2 - i;
                const double temp6 = alpha(i - 1);
                for (int iq = 1; iq <= limit2; ++iq) wv(iq) -= temp6 * wv(iq + 1);
                g(i) = wv(1);
            }
            w.kprev() = k;
        }

        // Predict the solution and the differences.
        for (int i = nsp1; i <= k; ++i)
            for (int l = 1; l <= n; ++l) phi(l, i) *= beta(i);
        for (int l = 1; l <= n; ++l) {
            phi(l, kp2) = phi(l, kp1);
            phi(l, kp1) = 0;
            p(l) = 0;
        }
        for (int j = 1; j <= k; ++j) {
            const int i = kp1 - j;
            for (int l = 1; l <= n; ++l) {
                p(l) += g(i) * phi(l, i);
                phi(l, i) += phi(l, i + 1);
            }
        }
        if (!f.nornd) {
            for (int l = 1; l <= n; ++l) {
                const double tau = h * p(l) - phi(l, 15);
                p(l) = y(l) + tau;
                phi(l, 16) = (p(l) - y(l)) - tau;
            }
        } else {
            for (int l = 1; l <= n; ++l) p(l) = y(l) + h * p(l);
        }
        w.xold() = x;
        x += h;
        const double absh = std::fabs(h);
        if (F(request, &x, p.data(), yp.data(), rpar, ipar) != 0) return 1;
        ++w.nfe();

        // Error estimates at orders k, k - 1, k - 2.
        erkm2 = erkm1 = erk = 0;
        for (int l = 1; l <= n; ++l) {
            const double temp3 = 1.0 / wt(l);
            const double temp4 = yp(l) - phi(l, 1);
            if (km2 > 0) erkm2 += ((phi(l, km1) + temp4) * temp3) * ((phi(l, km1) + temp4) * temp3);
            if (km2 >= 0) erkm1 += ((phi(l, k) + temp4) * temp3) * ((phi(l, k) + temp4) * temp3);
            erk += (temp4 * temp3) * (temp4 * temp3);
        }
        if (km2 > 0) erkm2 = absh * sig(km1) * kGstr[km2] * std::sqrt(erkm2);
        if (km2 >= 0) erkm1 = absh * sig(k) * kGstr[km1] * std::sqrt(erkm1);
        const double temp5 = absh * std::sqrt(erk);
        err = temp5 * (g(k) - g(kp1));
        erk = temp5 * sig(kp1) * kGstr[k];
        knew = k;
        if (km2 > 0) {
            if (std::max(erkm1, erkm2) <= erk) knew = km1;
        } else if (km2 == 0) {
            if (erkm1 <= 0.5 * erk) knew = km1;
        }
        // Accepted only if within the bound: a NaN estimate fails the test.
        if (err <= eps) break;

        // Failed: restore X, PHI and PSI and try again with a smaller step.
        f.phase1 = false;
        x = w.xold();
        for (int i = 1; i <= k; ++i) {
            const double temp1 = 1.0 / beta(i);
            for (int l = 1; l <= n; ++l) phi(l, i) = temp1 * (phi(l, i) - phi(l, i + 1));
        }
        for (int i = 2; i <= k; ++i) psi(i - 1) = psi(i) - h;
        ++ifail;
        double temp2 = 0.5;
        if (ifail > 3 && p5eps < 0.25 * erk) temp2 = std::sqrt(p5eps / erk);
        if (ifail >= 3) knew = 1;
        h *= temp2;
        k = knew;
        ns = 0;
        if (!(std::fabs(h) >= fouru * std::fabs(x))) {
            crash = true;
            nanEstimate = std::isnan(err);
            h = sign(fouru * std::fabs(x), h);
            eps += eps;
            return 0;
        }
    }

    // Successful: correct, evaluate, update the differences.
    kold = k;
    hold = h;
    const int kp1 = k + 1, kp2 = k + 2, km1 = k - 1;
    const double temp1 = h * g(kp1);
    if (!f.nornd) {
        for (int l = 1; l <= n; ++l) {
            const double temp3 = y(l);
            const double rho = temp1 * (yp(l) - phi(l, 1)) - phi(l, 16);
            y(l) = p(l) + rho;
            phi(l, 15) = (y(l) - p(l)) - rho;
            p(l) = temp3;
        }
    } else {
        for (int l = 1; l <= n; ++l) {
            const double temp3 = y(l);
            y(l) = p(l) + temp1 * (yp(l) - phi(l, 1));
            p(l) = temp3;
        }
    }
    if (F(request, &x, y.data(), yp.data(), rpar, ipar) != 0) return 1;
    ++w.nfe();
    for (int l = 1; l <= n; ++l) {
        phi(l, kp1) = yp(l) - phi(l, 1);
        phi(l, kp2) = phi(l, kp1) - phi(l, kp2);
    }
    for (int i = 1; i <= k; ++i)
        for (int l = 1; l <= n; ++l) phi(l, i) += phi(l, kp1);

    // The order for the next step: the estimate at order k + 1 unless in
    // the first phase, the order is lowered already, or the step changed.
    double erkp1 = 0;
    if (knew == km1 || k == kDeabmMaxOrder) f.phase1 = false;
    bool raise = f.phase1;
    bool lower = !raise && knew == km1;
    if (!raise && !lower && kp1 <= ns) {
        for (int l = 1; l <= n; ++l) erkp1 += (phi(l, kp2) / wt(l)) * (phi(l, kp2) / wt(l));
        erkp1 = std::fabs(h) * kGstr[kp1] * std::sqrt(erkp1);
        if (k <= 1) {
            raise = erkp1 < 0.5 * erk;
        } else if (erkm1 <= std::min(erk, erkp1)) {
            lower = true;
        } else {
            raise = !(erkp1 >= erk || k == kDeabmMaxOrder);
        }
    }
    if (raise) {
        k = kp1;
        erk = erkp1;
    } else if (lower) {
        k = km1;
        erk = erkm1;
    }

    // The step size for the next step.
    double hnew = h + h;
    if (!f.phase1 && !(p5eps >= erk * kTwo[k + 1])) {
        hnew = h;
        if (!(p5eps >= erk)) {
            const double r = std::pow(p5eps / erk, 1.0 / (k + 1));
            hnew = std::fabs(h) * std::max(0.5, std::min(0.9, r));
            hnew = sign(std::max(hnew, fouru * std::fabs(x)), h);
        }
    }
    h = hnew;
    return 0;
}

int deabmStartStep(int* request, DeabmRhs F, int n, double a, double b, const double* y,
                   const double* yprime, const double* etol, int morder, int& nfe, double small,
                   double big, double* spy, double* pv, double* yp, double* sf, double* rpar,
                   int* ipar, double& h) {
    const double dx = b - a;
    const double absdx = std::fabs(dx);
    const double relper = std::pow(small, 0.375);
    double da = sign(std::max(std::min(relper * std::fabs(a), absdx), 100 * small * std::fabs(a)), dx);
    if (da == 0) da = relper * dx;
    double t = a + da;
    if (F(request, &t, const_cast<double*>(y), sf, rpar, ipar) != 0) return 1;
    ++nfe;
    for (int j = 0; j < n; ++j) yp[j] = sf[j] - yprime[j];
    double delf = VMAXAB(yp, &n);
    double dfdxb = big;
    if (delf < big * std::fabs(da)) dfdxb = delf / std::fabs(da);
    double fbnd = VMAXAB(sf, &n);

    double dely = relper * VMAXAB(y, &n);
    if (dely == 0) dely = relper;
    dely = sign(dely, dx);
    delf = VMAXAB(yprime, &n);
    fbnd = std::max(fbnd, delf);
    if (delf != 0) {
        for (int j = 0; j < n; ++j) spy[j] = yp[j] = yprime[j];
    } else {
        for (int j = 0; j < n; ++j) {
            spy[j] = 0;
            yp[j] = 1;
        }
        delf = VMAXAB(yp, &n);
    }
    double dfdub = 0;
    const int lk = std::min(n + 1, 3);
    bool overflow = false;
    for (int k = 1; k <= lk; ++k) {
        for (int j = 0; j < n; ++j) pv[j] = y[j] + dely * (yp[j] / delf);
        if (k == 2) {
            double ta = a + da;
            if (F(request, &ta, pv, yp, rpar, ipar) != 0) return 1;
            ++nfe;
            for (int j = 0; j < n; ++j) pv[j] = yp[j] - sf[j];
        } else {
            double ta = a;
            if (F(request, &ta, pv, yp, rpar, ipar) != 0) return 1;
            ++nfe;
            for (int j = 0; j < n; ++j) pv[j] = yp[j] - yprime[j];
        }
        fbnd = std::max(fbnd, VMAXAB(yp, &n));
        delf = VMAXAB(pv, &n);
        if (delf >= big * std::fabs(dely)) {
            overflow = true;
            break;
        }
        dfdub = std::max(dfdub, delf / std::fabs(dely));
        if (k == lk) break;
        if (delf == 0) delf = 1;
        for (int j = 0; j < n; ++j) {
            double dy = 0;
            if (k == 2) {
                dy = y[j];
                if (dy == 0) dy = dely / relper;
            } else {
                dy = std::fabs(pv[j]);
                if (dy == 0) dy = delf;
            }
            if (spy[j] == 0) spy[j] = yp[j];
            if (spy[j] != 0) dy = sign(dy, spy[j]);
            yp[j] = dy;
        }
        delf = VMAXAB(yp, &n);
    }
    if (overflow) dfdub = big;
    const double ydpb = dfdxb + dfdub * fbnd;

    double tolmin = big, tolsum = 0;
    for (int k = 0; k < n; ++k) {
        const double tolexp = std::log10(etol[k]);
        tolmin = std::min(tolmin, tolexp);
        tolsum += tolexp;
    }
    const double tolp = std::pow(10.0, 0.5 * (tolsum / n + tolmin) / (morder + 1));

    h = absdx;
    if (ydpb == 0 && fbnd == 0) {
        if (tolp < 1) h = absdx * tolp;
    } else if (ydpb == 0) {
        if (tolp < fbnd * absdx) h = tolp / fbnd;
    } else {
        const double srydpb = std::sqrt(0.5 * ydpb);
        if (tolp < srydpb * absdx) h = tolp / srydpb;
    }
    if (h * dfdub > 1) h = 1 / dfdub;
    h = std::max(h, 100 * small * std::fabs(a));
    if (h == 0) h = small * std::fabs(b);
    h = sign(h, dx);
    return 0;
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
