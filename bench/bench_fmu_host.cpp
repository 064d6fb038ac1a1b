// The unit in our own host (the .fmu unpacked and loaded by dlopen), as a
// co-simulation master drives it. Prints one case a line:
//   fmi2DoStep: microseconds per step, 100,000 steps of 0.001 without a stop
//     time, F changed before each;
//   instantiate_initialize_free: microseconds per whole cycle, 1,000 cycles;
//   heap_growth: the heap in use after the last step less the heap in use at
//     step 1,000 (mallinfo2).

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "host/fmu_host.h"

namespace {

constexpr fmi2ValueReference kF = 16777216;
constexpr int kSteps = 100000;
constexpr int kHeapFrom = 1000;
constexpr int kCycles = 1000;

double now() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

}  // namespace

int main() {
    host::FmuUnit unit(MARVEK_FMU);
    if (!unit.ok()) {
        std::fprintf(stderr, "%s\n", unit.error().c_str());
        return 1;
    }
    const host::Fmi2Functions& fmi = unit.fmi;
    // The unit writes its status files into the working folder at every
    // free; in memory when the machine has such a folder, so that the figure
    // is the unit's and not the disk's (a disk file system that flushes
    // rewritten files on close adds milliseconds per cycle).
    char tmpl[] = "/dev/shm/bench_unit_XXXXXX";
    if (!std::filesystem::is_directory("/dev/shm")) std::snprintf(tmpl, sizeof tmpl, "/tmp/bench_unit_XXXXXX");
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    const fmi2CallbackFunctions callbacks{&quietLogger, nullptr, nullptr, nullptr, nullptr};
    int failures = 0;

    fmi2Component c = fmi.instantiate("beam", fmi2CoSimulation, unit.guid().c_str(), "", &callbacks, 0, 0);
    if (c == nullptr || fmi.setupExperiment(c, fmi2False, 0, 0, fmi2False, 0) != fmi2OK ||
        fmi.enterInitializationMode(c) != fmi2OK || fmi.exitInitializationMode(c) != fmi2OK)
        return 1;
    long heapAtStart = 0;
    const double t0 = now();
    for (int k = 0; k < kSteps; ++k) {
        if (k == kHeapFrom) heapAtStart = static_cast<long>(mallinfo2().uordblks);
        const double force = 300 + (k % 7);
        failures += fmi.setReal(c, &kF, 1, &force) != fmi2OK;
        failures += fmi.doStep(c, k * 0.001, 0.001, fmi2True) != fmi2OK;
    }
    const double stepUs = (now() - t0) / kSteps;
    const long heapGrowth = static_cast<long>(mallinfo2().uordblks) - heapAtStart;
    fmi.terminate(c);
    fmi.freeInstance(c);

    const double t1 = now();
    for (int k = 0; k < kCycles; ++k) {
        fmi2Component i = fmi.instantiate("beam", fmi2CoSimulation, unit.guid().c_str(), "", &callbacks, 0, 0);
        failures += i == nullptr;
        failures += fmi.setupExperiment(i, fmi2False, 0, 0, fmi2True, 1) != fmi2OK;
        failures += fmi.enterInitializationMode(i) != fmi2OK;
        fmi.freeInstance(i);
    }
    const double cycleUs = (now() - t1) / kCycles;

    std::filesystem::current_path(previous);
    std::filesystem::remove_all(tmpl);
    std::printf("case=fmi2DoStep us_per_step=%.3f target_us=0.30\n", stepUs);
    std::printf("case=instantiate_initialize_free us_per_cycle=%.1f\n", cycleUs);
    std::printf("case=heap_growth steps=100000 bytes=%ld target_bytes=0\n", heapGrowth);
    if (failures != 0) std::fprintf(stderr, "%d calls failed\n", failures);
    return failures != 0;
}
