// Runs the beam unit of a .fmu as a host does: instantiate, set up 0 to 1,
// initialize, communication steps of 0.1 (or the step given) from 0 to 1
// with F = 600 from t = 0.5, terminate and free. Prints one line per communication point t0 + k*h:
// time, F, E, L, I, y ("%.17g"), after what the host sets at that point. The
// unit's messages go to standard error.
//
// Usage: beam_host <file.fmu or its unpacked folder> [step]   Exit code 0
// when every call answered fmi2OK and no message came as a warning or an error.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/fmu_host.h"
#include "host/host_platform.h"

namespace {

constexpr fmi2ValueReference kF = 16777216, kE = 16777217, kL = 16777218, kI = 16777219;
constexpr fmi2ValueReference kY = 100663296;

void usage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s <file.fmu or its unpacked folder> [step]\n", program);
    std::fputs(
        "Runs the beam unit as an FMI 2.0 co-simulation host: communication steps of\n"
        "step (default 0.1, at most 1) from t = 0 to 1, with F = 600 from t = 0.5.\n"
        "Prints one line per communication point: time F E L I y; the unit's messages\n"
        "go to standard error, its status files into the working folder.\n"
        "Exit code 0 when every call answered fmi2OK and no message came as a warning\n"
        "or an error, 1 when one did, 2 when the unit could not be loaded.\n",
        out);
}

bool check(fmi2Status status, const char* call) {
    if (status == fmi2OK) return true;
    std::fprintf(stderr, "%s answered status %d\n", call, static_cast<int>(status));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        usage(stdout, argv[0]);
        return 0;
    }
    const double h = argc == 3 ? std::strtod(argv[2], nullptr) : 0.1;
    if ((argc != 2 && argc != 3) || !(h > 0 && h <= 1)) {
        usage(stderr, argv[0]);
        return 2;
    }
    host::FmuUnit unit(host::programArgument(argv, 1));
    if (!unit.ok()) {
        std::fprintf(stderr, "%s\n", unit.error().c_str());
        return 2;
    }
    const host::Fmi2Functions& fmi = unit.fmi;
    host::RecordingLogger log;
    log.echo = true;
    const fmi2CallbackFunctions callbacks = log.callbacks();
    const std::string resources = unit.resourceLocation();
    fmi2Component c = fmi.instantiate("beam", fmi2CoSimulation, unit.guid().c_str(), resources.c_str(), &callbacks,
                                      fmi2False, fmi2False);
    if (c == nullptr) {
        std::fprintf(stderr, "fmi2Instantiate returned no component\n");
        return 1;
    }
    bool ok = check(fmi.setupExperiment(c, fmi2False, 0, 0.0, fmi2True, 1.0), "fmi2SetupExperiment") &&
              check(fmi.enterInitializationMode(c), "fmi2EnterInitializationMode") &&
              check(fmi.exitInitializationMode(c), "fmi2ExitInitializationMode");
    const fmi2ValueReference refs[] = {kF, kE, kL, kI, kY};
    double v[5] = {};
    // The time is the host's: each point computed from the start, not added up.
    auto print = [&](double t) {
        ok = ok && check(fmi.getReal(c, refs, 5, v), "fmi2GetReal");
        std::printf("%.17g %.17g %.17g %.17g %.17g %.17g\n", t, v[0], v[1], v[2], v[3], v[4]);
    };
    std::printf("time F E L I y\n");
    const double t0 = 0;
    const int steps = static_cast<int>(std::lround(1 / h));
    const int forceFrom = static_cast<int>(std::lround(0.5 / h));
    for (int k = 0; ok && k <= steps; ++k) {
        const double t = t0 + k * h;
        if (k == forceFrom) {
            const double force = 600;
            ok = check(fmi.setReal(c, &kF, 1, &force), "fmi2SetReal");
        }
        print(t);
        if (k < steps) ok = ok && check(fmi.doStep(c, t, h, fmi2True), "fmi2DoStep");
    }
    ok = check(fmi.terminate(c), "fmi2Terminate") && ok;
    fmi.freeInstance(c);
    for (const host::LogEntry& e : log.entries) {
        if (e.status == fmi2OK) continue;
        std::fprintf(stderr, "a message came with status %d\n", static_cast<int>(e.status));
        ok = false;
    }
    return ok ? 0 : 1;
}
