// Cost of the array pools: a pool allocation with the mark restored, element-
// wise addition beside a plain loop, and the resident memory that loading the
// pools costs.
//
// Timing uses std::chrono::steady_clock: the system's millisecond clock is too
// coarse for nanoseconds per call.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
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
    const double allocNs = benchsupport::bestNsPer(20000000, 1, [&] {
        benchsupport::keep(RealAllocate(16));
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
    const double addNs = benchsupport::bestNsPer(200000, kN, [&] {
        RealArray r;
        RealAdd(&r, a, b);
        benchsupport::keep(r.data);
        setCurrentMark(operands);
    });
    static double plain[kN];
    const double loopNs = benchsupport::bestNsPer(200000, kN, [&] {
        const double* x = a.data;
        const double* y = b.data;
        for (int i = 0; i < kN; ++i) plain[i] = x[i] + y[i];
        benchsupport::keep(plain);
    });
    std::printf("case=real_add_1000 ns_per_element=%.4f plain_loop_ns_per_element=%.4f "
                "ratio=%.3f target_ratio=1.5\n",
                addNs, loopNs, addNs / loopNs);
    return 0;
}
