// The bare communication step of the unit in our own host: 100,000 calls of
// fmi2DoStep (steps of 1e-6) each followed by fmi2GetReal of y, nothing else
// in the loop. Prints the nanoseconds per step and y at the end;
// scripts/step-instructions.sh runs the same loop under callgrind and counts
// the instructions of stepLoop alone.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "host/fmu_host.h"

namespace {

constexpr fmi2ValueReference kY = 100663296;
constexpr int kSteps = 100000;
constexpr double kStep = 1e-6;

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

// The measured loop; kept out of line so that the counter can find it.
__attribute__((noinline)) int stepLoop(const host::Fmi2Functions& fmi, fmi2Component c, double* y) {
    int failures = 0;
    for (int k = 0; k < kSteps; ++k) {
        failures += fmi.doStep(c, k * kStep, kStep, fmi2True) != fmi2OK;
        failures += fmi.getReal(c, &kY, 1, y) != fmi2OK;
    }
    return failures;
}

}  // namespace

// argv[1], when given, names another .fmu (an unstripped one to profile).
int main(int argc, char** argv) {
    host::FmuUnit unit(argc > 1 ? argv[1] : MARVEK_FMU);
    if (!unit.ok()) {
        std::fprintf(stderr, "%s\n", unit.error().c_str());
        return 1;
    }
    const host::Fmi2Functions& fmi = unit.fmi;
    // The status files of the unit go to a folder of their own.
    char tmpl[] = "/tmp/bench_step_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    const fmi2CallbackFunctions callbacks{&quietLogger, nullptr, nullptr, nullptr, nullptr};
    fmi2Component c = fmi.instantiate("beam", fmi2CoSimulation, unit.guid().c_str(), "", &callbacks, 0, 0);
    if (c == nullptr || fmi.setupExperiment(c, fmi2False, 0, 0, fmi2False, 0) != fmi2OK ||
        fmi.enterInitializationMode(c) != fmi2OK || fmi.exitInitializationMode(c) != fmi2OK)
        return 1;
    double y = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int failures = stepLoop(fmi, c, &y);
    const auto t1 = std::chrono::steady_clock::now();
    fmi.terminate(c);
    fmi.freeInstance(c);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(tmpl);
    std::printf("case=bare_step steps=%d ns_per_step=%.1f y=%.17g failures=%d\n", kSteps,
                std::chrono::duration<double, std::nano>(t1 - t0).count() / kSteps, y, failures);
    return failures != 0;
}
