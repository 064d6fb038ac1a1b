/*
 * Gives the kernel a fixed set of calls that forward to function pointers installed by the layer
 * above. Each forwarding call reads its entry from one per-process registry at call time and falls
 * back to a neutral answer when the entry is null, so the calls work before a table is installed.
 * timerCounter falls back to the monotonic clock instead.
 */
#include "kernel/dsblock/model_services.h"

#include "base/clock.h"

namespace kernel {
namespace {

// Per process: the table of the layer above and the status cell used while
// it gives none.
struct ServicesRegistry {
    ModelServices table;
    int statusCell = 0;
};

ServicesRegistry& registry() {
    // Built on first use, so it is ready even during static initialization elsewhere.
    static ServicesRegistry r;
    return r;
}

}  // namespace

// Only the table is replaced; the fallback status cell keeps its value.
void installModelServices(const ModelServices& services) { registry().table = services; }

const ModelServices& modelServices() { return registry().table; }

double modelTime() {
    const auto f = registry().table.modelTime;
    return f != nullptr ? f() : 0.0;
}

int* modelStatusAddress() {
    auto& r = registry();
    return r.table.modelStatusAddress != nullptr ? r.table.modelStatusAddress() : &r.statusCell;
}

double timerCounter(double* start, int elapsed) {
    const auto f = registry().table.timerCounter;
    if (f != nullptr) return f(start, elapsed);
    const double now = static_cast<double>(base::monotonicMs());
    if (elapsed == 0) {
        if (start != nullptr) *start = now;
        return now;
    }
    // The clock counts milliseconds: a start of 5000 and a reading of 7500 give 2.5 seconds.
    return 0.001 * (now - (start != nullptr ? *start : 0.0));
}

void resetModelInstance() {
    const auto f = registry().table.resetModelInstance;
    if (f != nullptr) f();
}

void modelNonlinearCounters(int* m, const int** residues, const int** jacobians,
                              const int** calls, int* timersFlag) {
    const auto f = registry().table.modelNonlinearCounters;
    if (f != nullptr) {
        f(m, residues, jacobians, calls, timersFlag);
        return;
    }
    if (m != nullptr) *m = 0;
    if (residues != nullptr) *residues = nullptr;
    if (jacobians != nullptr) *jacobians = nullptr;
    if (calls != nullptr) *calls = nullptr;
    if (timersFlag != nullptr) *timersFlag = 0;
}

int modelEventFlag() {
    const auto f = registry().table.modelEventFlag;
    return f != nullptr ? f() : 0;
}

double modelPreviousTime() {
    const auto f = registry().table.modelPreviousTime;
    return f != nullptr ? f() : 0.0;
}

}  // namespace kernel
