// Cost of the array pools: a pool allocation with the mark restored, element-
// wise addition beside a plain loop, and the resident memory that loading the
// pools costs.
//
// Timing uses std::chrono::steady_clock: the system's millisecond clock is too
// coarse for nanoseconds per call.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "modellib/array_arithmetic.h"
#include "modellib/array_construction.h"
#include "modellib/array_pools.h"

namespace {

// Resident set size of the process in kB, from /proc/self/status.
long residentKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Keeps the compiler from dropping work whose result is otherwise unused.
void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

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

}  // namespace

int main() {
    using namespace modellib;

    const long atLoad = residentKb();
    RealArray first;
    RealArrayCreate(&first, 1, 1000);
    std::memset(first.data, 0, 1000 * sizeof(double));
    const long afterFirst = residentKb();
    std::printf("case=resident_growth_to_first_allocation rss_at_load_kb=%ld rss_growth_kb=%ld "
                "target_kb=1024\n",
                atLoad, afterFirst - atLoad);
    resetTemporaryPools();

    const PoolMark start = getCurrentMark();
    const double allocNs = bestNsPer(20000000, 1, [&] {
        keep(RealAllocate(16));
        setCurrentMark(start);
    });
    std::printf("case=real_allocate_set_current_mark ns_per_pair=%.3f target_ns=5\n", allocNs);

    constexpr int kN = 1000;
    RealArray a, b;
    RealArrayCreate(&a, 1, kN);
    RealArrayCreate(&b, 1, kN);
    for (int i = 0; i < kN; ++i) {
        a.data[i] = i * 0.5;
        b.data[i] = 1.0 / (i + 1);
    }
    const PoolMark operands = getCurrentMark();
    const double addNs = bestNsPer(200000, kN, [&] {
        RealArray r;
        RealAdd(&r, a, b);
        keep(r.data);
        setCurrentMark(operands);
    });
    static double plain[kN];
    const double loopNs = bestNsPer(200000, kN, [&] {
        const double* x = a.data;
        const double* y = b.data;
        for (int i = 0; i < kN; ++i) plain[i] = x[i] + y[i];
        keep(plain);
    });
    std::printf("case=real_add_1000 ns_per_element=%.4f plain_loop_ns_per_element=%.4f "
                "ratio=%.3f target_ratio=1.5\n",
                addNs, loopNs, addNs / loopNs);
    return 0;
}
