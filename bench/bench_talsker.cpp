// The stand-alone simulator on the beam: talskerMain simulating 100,000
// communication intervals into a MAT result in single precision. Prints
//   case=beam-simulate rows=... us_per_row=... heap_growth=...
// us_per_row: the wall time of the whole run per result row (best of three
// runs); heap_growth: the heap allocations of the long run beyond those of a
// run of 1,000 intervals, so 0 means nothing is allocated per row after the
// first 1,000. Target: under 3 us per row, no growth.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/count_heap_allocations.h"
#include "bench/talsker_run.h"

namespace {

using benchsupport::setValue;

// dsin.txt of the beam from 0 to 1 in n intervals, DASSL, floats, MAT.
bool input(const std::string& name, int intervals) {
    if (benchsupport::runTalsker({"-i", "-w", "nolog", name}) != 0) return false;
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    setValue(text, "StopTime", "1");
    setValue(text, "nInterval", std::to_string(intervals));
    setValue(text, "Algorithm", "8");
    setValue(text, "lprec", "0");
    setValue(text, "lform", "1");
    std::ofstream(name, std::ios::binary) << text;
    return true;
}

struct Result {
    double seconds = 0;
    std::uint64_t allocations = 0;
    int rc = -1;
};

Result simulate(const std::string& name) {
    Result r;
    const std::uint64_t before = benchsupport::heapAllocations;
    const auto t0 = std::chrono::steady_clock::now();
    r.rc = benchsupport::runTalsker({"-s", "-w", "nolog", "-f", "nolog", name, "dsres.mat"});
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.allocations = benchsupport::heapAllocations - before;
    return r;
}

}  // namespace

int main() {
    return benchsupport::inTemporaryFolder("/tmp/bench_talsker_XXXXXX", [] {
        constexpr int kIntervals = 100000;
        constexpr int kShortIntervals = 1000;
        int status = 0;
        if (!input("long.txt", kIntervals) || !input("short.txt", kShortIntervals)) {
            status = 1;
        } else {
            const Result shortRun = simulate("short.txt");
            double best = 1e300;
            Result longRun;
            for (int round = 0; round < 3; ++round) {
                longRun = simulate("long.txt");
                if (longRun.seconds < best) best = longRun.seconds;
            }
            const long rows = kIntervals + 1;
            const long long growth =
                static_cast<long long>(longRun.allocations) - static_cast<long long>(shortRun.allocations);
            std::printf("case=beam-simulate rows=%ld us_per_row=%.3f heap_growth=%lld result=%d\n", rows,
                        best * 1e6 / static_cast<double>(rows), growth, longRun.rc);
            status = longRun.rc == 0 && shortRun.rc == 0 ? 0 : 1;
        }
        return status;
    });
}
