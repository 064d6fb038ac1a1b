#pragma once
// Timing helpers of the benchmark programs. std::chrono::steady_clock: the
// system's millisecond clock is too coarse for nanoseconds per call.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace benchsupport {

// Keeps the compiler from dropping work whose result is otherwise unused.
inline void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// The best of five rounds of `repetitions` calls of body(), in ns per unit of
// work (`unitsPerRepetition` units a call): the machine is shared, so the
// fastest round is the least disturbed.
template <class Body>
double bestNsPer(long repetitions, long unitsPerRepetition, Body body) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (long r = 0; r < repetitions; ++r) body();
        const auto t1 = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double per = ns / (static_cast<double>(repetitions) * unitsPerRepetition);
        if (per < best) best = per;
    }
    return best;
}

// The median time of one solve() in microseconds: at least minRuns runs,
// then more while 300 ms last, at most 2000.
template <class Solve>
double medianUs(Solve solve, std::size_t minRuns = 21) {
    std::vector<double> us;
    const auto start = std::chrono::steady_clock::now();
    while (us.size() < 2000 && (us.size() < minRuns || std::chrono::steady_clock::now() - start <
                                                           std::chrono::milliseconds(300))) {
        const auto t0 = std::chrono::steady_clock::now();
        solve();
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2),
                     us.end());
    return us[us.size() / 2];
}

}  // namespace benchsupport
