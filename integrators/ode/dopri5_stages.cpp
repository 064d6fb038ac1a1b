// One step of the Prince-Dormand 5(4) pair: six new stages (the seventh is
// f at the new point, first same as last), the fifth-order solution and the
// error estimate.

#include <cstddef>

#include "integrators/ode/dopri.h"

namespace integrators {

namespace {

constexpr double c2 = 1.0 / 5, c3 = 3.0 / 10, c4 = 4.0 / 5, c5 = 8.0 / 9;
constexpr double a21 = 1.0 / 5;
constexpr double a31 = 3.0 / 40, a32 = 9.0 / 40;
constexpr double a41 = 44.0 / 45, a42 = -56.0 / 15, a43 = 32.0 / 9;
constexpr double a51 = 19372.0 / 6561, a52 = -25360.0 / 2187, a53 = 64448.0 / 6561,
                 a54 = -212.0 / 729;
constexpr double a61 = 9017.0 / 3168, a62 = -355.0 / 33, a63 = 46732.0 / 5247, a64 = 49.0 / 176,
                 a65 = -5103.0 / 18656;
// Fifth-order weights (the seventh stage's row).
constexpr double b1 = 35.0 / 384, b3 = 500.0 / 1113, b4 = 125.0 / 192, b5 = -2187.0 / 6784,
                 b6 = 11.0 / 84;
// Fifth- less fourth-order weights.
constexpr double e1 = 71.0 / 57600, e3 = -71.0 / 16695, e4 = 71.0 / 1920, e5 = -17253.0 / 339200,
                 e6 = 22.0 / 525, e7 = -1.0 / 40;

}  // namespace

int dopri5Stages(int* request, OdeRhs F, int* NEQ, double* Y, double* T, double* H, double* YP,
                 double* F1, double* F2, double* F3, double* F4, double* F5, double* RPAR,
                 int* IPAR) {
    const std::size_t n = static_cast<std::size_t>(*NEQ);
    const double h = *H;
    const double* k1 = YP;
    double t = *T + c2 * h;
    for (std::size_t i = 0; i < n; ++i) F5[i] = Y[i] + h * a21 * k1[i];
    if (F(request, &t, F5, F1, RPAR, IPAR) != 0) return 1;  // K2 in F1
    t = *T + c3 * h;
    for (std::size_t i = 0; i < n; ++i) F5[i] = Y[i] + h * (a31 * k1[i] + a32 * F1[i]);
    if (F(request, &t, F5, F2, RPAR, IPAR) != 0) return 1;  // K3 in F2
    t = *T + c4 * h;
    for (std::size_t i = 0; i < n; ++i)
        F5[i] = Y[i] + h * (a41 * k1[i] + a42 * F1[i] + a43 * F2[i]);
    if (F(request, &t, F5, F3, RPAR, IPAR) != 0) return 1;  // K4 in F3
    t = *T + c5 * h;
    for (std::size_t i = 0; i < n; ++i)
        F5[i] = Y[i] + h * (a51 * k1[i] + a52 * F1[i] + a53 * F2[i] + a54 * F3[i]);
    if (F(request, &t, F5, F4, RPAR, IPAR) != 0) return 1;  // K5 in F4
    t = *T + h;
    for (std::size_t i = 0; i < n; ++i)
        F5[i] = Y[i] + h * (a61 * k1[i] + a62 * F1[i] + a63 * F2[i] + a64 * F3[i] + a65 * F4[i]);
    // K2 is not needed any more: K6 takes its place.
    if (F(request, &t, F5, F1, RPAR, IPAR) != 0) return 1;
    for (std::size_t i = 0; i < n; ++i) {
        F5[i] = Y[i] + h * (b1 * k1[i] + b3 * F2[i] + b4 * F3[i] + b5 * F4[i] + b6 * F1[i]);
        // The error without its last stage; K5 is read before it is replaced.
        F4[i] = h * (e1 * k1[i] + e3 * F2[i] + e4 * F3[i] + e5 * F4[i] + e6 * F1[i]);
    }
    // K3 is not needed any more: K7 takes its place.
    if (F(request, &t, F5, F2, RPAR, IPAR) != 0) return 1;
    for (std::size_t i = 0; i < n; ++i) F4[i] += h * e7 * F2[i];
    return 0;
}

int dopri5Stages() { return 0; }

}  // namespace integrators
