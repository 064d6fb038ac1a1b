#pragma once
// What the problem sets of the integrator tests and benchmarks share: the
// calls of a driver as the integration driver makes them, and the digits
// of a solution.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace testsupport {

// call(idid) once more with INFO(1) = 1 after IDID -1, at most maxCalls
// times. Gives the first fatal result (else 0); a last negative IDID goes
// into negativeIdid.
template <class Call>
int callPastStepLimits(int maxCalls, int* info, int& negativeIdid, Call call) {
    for (int calls = 0; calls < maxCalls; ++calls) {
        int idid = 0;
        if (const int fatal = call(idid); fatal != 0) return fatal;
        if (idid == -1) {
            info[0] = 1;
            continue;
        }
        if (idid < 0) negativeIdid = idid;
        break;
    }
    return 0;
}

// Significant correct digits of y against the reference; components below
// floor count absolutely against it.
inline double correctDigits(const std::vector<double>& y, const std::vector<double>& ref,
                            double floor = 1e-6) {
    double worst = 0;
    for (std::size_t i = 0; i < ref.size(); ++i)
        worst = std::max(worst, std::fabs(y[i] - ref[i]) / std::max(std::fabs(ref[i]), floor));
    return worst > 0 ? -std::log10(worst) : 17.0;
}

}  // namespace testsupport
