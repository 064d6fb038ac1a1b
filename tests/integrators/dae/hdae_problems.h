#pragma once
// Problems of the HDAE integrators, shared by their tests and the benchmark:
// Arenstorf's orbit and the oscillator y'' = -y for MEXX as ODEs, the
// pendulum in MEXX's index-2 form and in ODASSL's overdetermined form.
// The pendulum reference integrates theta'' = -g sin theta from theta(0) = 0.5
// to t = 10 by a Radau method at rtol 1e-12, atol 1e-14.

#include <cmath>
#include <vector>

namespace hdaeproblems {

inline constexpr double kArenstorfMu = 0.012277471;
inline constexpr double kArenstorfPeriod = 17.0652165601579625588917206249;
// After one period the orbit is back at its start.
inline const std::vector<double> kArenstorfStart = {0.994, 0, 0,
                                                    -2.00158510637908252240537862224};

inline constexpr double kGravity = 9.81;
inline constexpr double kPendulumAngle = 0.5;
inline constexpr double kPendulumEnd = 10.0;
inline const std::vector<double> kPendulumReference = {0.40580718290032514, -0.9139587136772109,
                                                       0.7721193848035489, 0.3428290443768577};
// The same at t = 3 (x, y, u, v and the multiplier u^2 + v^2 - g y), by an
// explicit Runge-Kutta method of order 8 at rtol 1e-13, atol 1e-14; Radau at
// rtol 1e-12 agrees to 1.2e-14.
inline constexpr double kPendulumShortEnd = 3.0;
inline const std::vector<double> kPendulumShortReference = {
    -0.4727688224259904, -0.881186495891728, -0.23431805249795487, 0.12571489720857107};
inline constexpr double kPendulumShortMultiplier = 8.71514870980445;

// MEXX's part requests: parts[0] the derivatives into out(1..na), parts[1]
// part 4 after them, parts[2] part 5 after that.
inline int arenstorf(const int* parts, double, const double* y, double* out) {
    if (parts[0] == 0) return 0;
    const double mu = kArenstorfMu;
    const double mup = 1.0 - mu;
    const double d1 = std::pow((y[0] + mu) * (y[0] + mu) + y[1] * y[1], 1.5);
    const double d2 = std::pow((y[0] - mup) * (y[0] - mup) + y[1] * y[1], 1.5);
    out[0] = y[2];
    out[1] = y[3];
    out[2] = y[0] + 2 * y[3] - mup * (y[0] + mu) / d1 - mu * (y[0] - mup) / d2;
    out[3] = y[1] - 2 * y[2] - mup * y[1] / d1 - mu * y[1] / d2;
    return 0;
}

inline int oscillator(const int* parts, double, const double* y, double* out) {
    if (parts[0] == 0) return 0;
    out[0] = y[1];
    out[1] = -y[0];
    return 0;
}

// x, y, u, v; the multiplier of the velocity constraint (part 4) and the
// projection variable of the position constraint (part 5).
inline int pendulumIndexTwo(const int* parts, double, const double* y, double* out) {
    if (parts[0] != 0) {
        out[0] = y[2];
        out[1] = y[3];
        out[2] = -y[4] * y[0];
        out[3] = -y[4] * y[1] - kGravity;
    }
    if (parts[1] != 0) out[4] = y[0] * y[2] + y[1] * y[3];
    if (parts[2] != 0) out[5] = y[0] * y[0] + y[1] * y[1] - 1.0;
    return 0;
}
inline std::vector<double> pendulumIndexTwoStart() {
    const double th = kPendulumAngle;
    return {std::sin(th), -std::cos(th), 0, 0, kGravity * std::cos(th), 0};
}

// ODASSL's form (DAE, NY 5, NE 7): the ODEs and the index-1 condition as the
// main block, the position and velocity constraints as constraint rows.
inline void pendulumResidual(double, const double* y, const double* yp, double* g, int*) {
    g[0] = y[2] - yp[0];
    g[1] = y[3] - yp[1];
    g[2] = -y[4] * y[0] - yp[2];
    g[3] = -y[4] * y[1] - kGravity - yp[3];
    g[4] = y[2] * y[2] + y[3] * y[3] - y[4] * (y[0] * y[0] + y[1] * y[1]) - kGravity * y[1];
    g[5] = y[0] * y[0] + y[1] * y[1] - 1.0;
    g[6] = y[0] * y[2] + y[1] * y[3];
}
inline void pendulumStart(std::vector<double>& y, std::vector<double>& yp) {
    const double th = kPendulumAngle;
    const double lambda = kGravity * std::cos(th);
    y = {std::sin(th), -std::cos(th), 0, 0, lambda};
    yp = {0, 0, -lambda * std::sin(th), lambda * std::cos(th) - kGravity, 0};
}

// Correct digits of the first values against a reference, relative with a
// floor of 1.
inline double digits(const double* y, const std::vector<double>& ref) {
    double worst = 0;
    for (std::size_t i = 0; i < ref.size(); ++i)
        worst = std::max(worst, std::fabs(y[i] - ref[i]) / std::max(std::fabs(ref[i]), 1.0));
    return worst > 0 ? -std::log10(worst) : 17.0;
}

}  // namespace hdaeproblems
