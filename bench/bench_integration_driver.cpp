// Cost of one output point of the integration driver, one case a line as
// key=value pairs: the beam model set up as the co-simulation unit sets it
// up, driven by aadsbs over 10^6 output points, once without states (the
// time jumps from point to point) and once with its one state under an
// integrator that reaches TOUT at once; ns per point and the heap
// allocations during the points.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bench/count_heap_allocations.h"
#include "integrators/dae/dassl.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/signal_table.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPoints = 1000000;

struct Parameter {
    const char* name;
    const char* description;
    double value;
};
constexpr Parameter kParameters[] = {{"F", "force", 300},
                                     {"E", "Young's modulus", 3e9},
                                     {"L", "length", 250},
                                     {"I", "second moment of area", 4e-6}};

int len(const char* s) { return static_cast<int>(std::strlen(s)); }

// The beam: the tip deflection y = F L^3 / (3 E I) as an auxiliary, four
// parameters, no state of its own (the kernel adds one).
void beamBlockB(int* iopt, int* info, int* sig, int* dim, double*, double*, double*, double* dp,
                int*, int*, double* rw, int* iw, char**, int*) {
    switch (*iopt) {
        case 2: {
            info[0] = info[1] = info[2] = 0;
            const int s[8] = {1, 0, 0, 0, 1, 4, 0, 0};
            std::memcpy(sig, s, sizeof s);
            std::memset(dim, 0, 20 * sizeof(int));
            dim[0] = 1;
            dim[4] = 1;
            dim[5] = 4;
            dim[8] = 7;
            break;
        }
        case 3: {
            const int parts[4] = {0, 0, 1, 0};
            std::memcpy(iw, parts, sizeof parts);
            double* teb = rw + 1;
            teb[0] = teb[3] = teb[4] = 0;
            teb[1] = 1;
            kernel::BLO3SW("y", "tip deflection", 1, 14);
            for (int k = 0; k < 4; ++k) {
                kernel::BLO3PD(kParameters[k].name, kParameters[k].description,
                               len(kParameters[k].name), len(kParameters[k].description));
                dp[k] = kParameters[k].value;
            }
            break;
        }
        case 4:
            kernel::setInitialRow(6, 1, 0, -1, 1, 2, 3);
            for (int k = 0; k < 4; ++k)
                kernel::setInitialRow(1, k + 1, kParameters[k].value, 0, 1e10, 1, 1);
            break;
        default: break;
    }
}

void beamCall(int* mode, int*, double*, double*, double*, double*, double* dp, int*, int*,
              double*, double*, double* w, double*, double*, int*, void*, int* ierr) {
    *ierr = 0;
    if ((*mode == 1 || *mode == 3) && w != nullptr)
        w[0] = dp[0] * dp[2] * dp[2] * dp[2] / (3 * dp[1] * dp[3]);
}

// An integrator that reaches TOUT at once.
int atTout(const kernel::IntegratorCall& a) {
    *a.T = *a.TOUT;
    *a.IDID = 3;
    a.INFO[0] = 1;
    return 0;
}

bool setUp() {
    kernel::ModelEntryTable table;
    table.version = 12;
    table.blockB = &beamBlockB;
    table.dsblockCall = &beamCall;
    table.modelIdentifier = "marvektolenbusk";
    kernel::installModelEntryTable(table);
    const int id = 1;
    const int option = -1;
    int ierr = 0;
    kernel::aadsInitModel(&id, &option, "beam", &ierr, 4);
    if (ierr != 0) return false;
    kernel::ExperimentGroup& e = kernel::currentKernelState().experiment;
    e.StartTime = 0;
    e.StopTime = kPoints;
    e.Increment = 0;
    e.nInterval = kPoints;
    e.Algorithm = kernel::kMethodDassl;
    int result = 0;
    kernel::aadsCheckParameters(&result);
    if (result != 0) return false;
    kernel::aadsCheckSettings(&ierr);
    if (ierr != 0) return false;
    kernel::aadsSetupGrid(&ierr);
    return ierr == 0;
}

void bench(const char* name, bool withState) {
    auto state = std::make_unique<kernel::KernelState>();
    kernel::setCurrentKernelState(state.get());
    kernel::resetKernelState(1);
    // DASSL's record with a call that reaches TOUT at once.
    kernel::IntegrationMethod dassl = integrators::dasslMethod();
    dassl.workLengths = nullptr;
    dassl.call = &atTout;
    kernel::registerMethod(dassl);
    if (!setUp()) {
        std::printf("case=%s error=setup\n", name);
        return;
    }
    if (!withState) state->sizes.NEQ = 0;
    int status = 0;
    (void)kernel::aadsbs(&status);  // the first point takes the views of the run
    const std::uint64_t before = benchsupport::heapAllocations;
    const Clock::time_point start = Clock::now();
    int points = 0;
    for (; points < kPoints && status == 0; ++points) (void)kernel::aadsbs(&status);
    const double ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / points;
    const std::uint64_t allocated = benchsupport::heapAllocations - before;
    std::printf("case=%s points=%d ns_per_point=%.1f allocations=%llu end_time=%.0f status=%d\n",
                name, points, ns, static_cast<unsigned long long>(allocated),
                state->experiment.time, status);
    kernel::aadsFreeAll();
    kernel::clearCurrentKernelState();
}

}  // namespace

int main() {
    bench("beam_without_states", false);
    bench("beam_one_state_at_tout", true);
    return 0;
}
