// A multi-simulation of the beam: talskerMain -M running 1,000 lines of
// multIn.csv (each run 10 intervals). Prints
//   case=multisim runs=1000 us_per_run=... heap_growth=...
// us_per_run: the wall time of the whole invocation per run (best of three);
// heap_growth: the bytes by which the highest heap in use during 1,000 runs
// exceeds that of 10 runs, so 0 means that no run from the 10th on leaves
// memory behind. Target: under 1 ms per run, no growth.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench/new_on_malloc.h"
#include "bench/talsker_run.h"

// The heap in use and its highest value, by the usable size of each block.
namespace {
std::int64_t liveBytes = 0;
std::int64_t peakBytes = 0;
void added(void* p) {
    if (p == nullptr) return;
    liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
    peakBytes = std::max(peakBytes, liveBytes);
}
void removed(void* p) {
    if (p != nullptr) liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* malloc(std::size_t n) {
    void* p = __libc_malloc(n);
    added(p);
    return p;
}
void* calloc(std::size_t n, std::size_t m) {
    void* p = __libc_calloc(n, m);
    added(p);
    return p;
}
void* realloc(void* old, std::size_t n) {
    removed(old);
    void* p = __libc_realloc(old, n);
    added(p != nullptr ? p : (n != 0 ? old : nullptr));
    return p;
}
void free(void* p) {
    removed(p);
    __libc_free(p);
}
}

namespace {

using benchsupport::setValue;

// dsin.txt of the beam from 0 to 1 in 10 intervals with DASSL.
bool input() {
    if (benchsupport::runTalsker({"-i", "-w", "nolog"}) != 0) return false;
    std::ifstream in("dsin.txt");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    setValue(text, "StopTime", "1");
    setValue(text, "nInterval", "10");
    setValue(text, "Algorithm", "8");
    std::ofstream("dsin.txt", std::ios::binary) << text;
    std::ofstream("multOutHeader.csv") << "time;y;terminal\n";
    return true;
}

void lines(const std::string& name, int runs) {
    std::ofstream f(name);
    f << "F;L\n";
    for (int k = 0; k < runs; ++k) f << 300 + k << ';' << 250 << '\n';
}

struct Result {
    double seconds = 0;
    std::int64_t peak = 0;
    int rc = -1;
};

Result multiSimulate(const std::string& in) {
    Result r;
    peakBytes = liveBytes;
    const std::int64_t base = liveBytes;
    const auto t0 = std::chrono::steady_clock::now();
    r.rc = benchsupport::runTalsker({"-M", "-w", "nolog", "-f", "nolog", "-1", in});
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peak = peakBytes - base;
    return r;
}

}  // namespace

int main() {
    return benchsupport::inTemporaryFolder("/tmp/bench_multisim_XXXXXX", [] {
        constexpr int kRuns = 1000;
        constexpr int kShortRuns = 10;
        int status = 0;
        if (!input()) {
            status = 1;
        } else {
            lines("runs_1k.csv", kRuns);
            lines("runs_10.csv", kShortRuns);
            (void)multiSimulate("runs_10.csv");  // what the first invocation sets up once
            const Result shortRun = multiSimulate("runs_10.csv");
            double best = 1e300;
            Result longRun;
            for (int round = 0; round < 3; ++round) {
                longRun = multiSimulate("runs_1k.csv");
                best = std::min(best, longRun.seconds);
            }
            std::printf("case=multisim runs=%d us_per_run=%.3f heap_growth=%lld result=%d\n", kRuns,
                        best * 1e6 / kRuns, static_cast<long long>(longRun.peak - shortRun.peak), longRun.rc);
            status = longRun.rc == 0 && shortRun.rc == 0 ? 0 : 1;
        }
        return status;
    });
}
