// Cost of the directional derivatives of a co-simulation instance, one case
// a line as key=value pairs:
//   us per fmuGetDirectionalDerivative on cached matrices (1 unknown x 4
//   knowns; target under 1 us);
//   us and model evaluations per fresh computation of the matrices with
//   nx = nu = ny = 50, plain differences (target 2 (nx + nu) evaluations)
//   and grouped (target 2 per group, 2 groups);
//   heap growth over 100,000 cached requests (mallinfo2; target 0 bytes).

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fmu/derivatives.h"
#include "fmu/unit_state.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "runfiles/cosim_records.h"

namespace {

constexpr int kN = 50;

// x_i' = -x_i + u_i, y_i = x_i + 2 u_i: every column touches its own two
// rows, so all states form one group and all inputs another.
struct WideModel {
    long evaluations = 0;
    std::vector<std::string> names;
    // One-based numbers. makeInstance hands out bare pointers to these vectors, so they must not
    // grow or go away while a grouped instance lives.
    std::vector<int> groups, rows;
    std::vector<double> save = std::vector<double>(2 * kN, 0.0);

    WideModel() {
        // x1 to x50, u1 to u50, y1 to y50: blockB looks names up at offsets 0, kN and 2 kN and
        // relies on this order.
        for (const char* prefix : {"x", "u", "y"})
            for (int i = 1; i <= kN; ++i) names.push_back(prefix + std::to_string(i));
        // Three sections, each opening with its number of groups; a group is its length, then its
        // members. The first has one group (1 to 50), the second two (1 to 50, 51 to 100), the
        // third none: 52 + 103 + 1 = 156 numbers.
        groups = {1, kN};
        for (int i = 1; i <= kN; ++i) groups.push_back(i);
        groups.push_back(2);
        for (int g = 0; g < 2; ++g) {
            groups.push_back(kN);
            for (int i = 1; i <= kN; ++i) groups.push_back(g * kN + i);
        }
        groups.push_back(0);
        // 250 entries in all: 1 to 50 once, then 1 to 50 twice, then 51 to 100 twice.
        for (int i = 1; i <= kN; ++i) rows.push_back(i);
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                for (int i = 1; i <= kN; ++i) rows.push_back(g * kN + i);
    }

    // blockB and dsblockCall are plain function pointers with no argument for this object, so they
    // find it here. It must be set before an instance is made, since blockB dereferences it at
    // once.
    static WideModel*& active() {
        static WideModel* m = nullptr;
        return m;
    }

    static int len(const std::string& s) { return static_cast<int>(s.size()); }

    // Describes the model in steps chosen by *iopt: 1 clears info[0], 2 gives the sizes, 3 the
    // names, start values and work entries. The sizes of step 2 must match the number of names
    // declared in step 3.
    static void blockB(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*,
                       double*, int*, int*, double* rw, int* iw, char**, int*) {
        WideModel& m = *active();
        switch (*iopt) {
            case 1:
                info[0] = 0;
                break;
            case 2: {
                const int s[8] = {kN, kN, kN, 0, 0, 0, 0, 0};
                std::memcpy(sig, s, sizeof s);
                dim[0] = dim[1] = dim[2] = kN;
                dim[8] = 2 * kN + 5;
                dim[11] = 1;
                break;
            }
            case 3: {
                const int parts[4] = {kN, kN, 0, 0};
                std::memcpy(iw, parts, sizeof parts);
                rw[2 * kN + 1] = 1;
                for (int i = 0; i < kN; ++i) {
                    const std::string& n = m.names[static_cast<std::size_t>(i)];
                    // The lengths of both texts follow the texts themselves, 0 for the empty one.
                    // A state and its derivative are declared in turn: x1, der(x1), x2, der(x2).
                    kernel::BLO3SX(n.c_str(), "", len(n), 0);
                    const std::string d = "der(" + n + ")";
                    kernel::BLO3SD(d.c_str(), "", len(d), 0);
                    x[i] = 0.1 * i;
                }
                for (int i = 0; i < kN; ++i) {
                    const std::string& n = m.names[static_cast<std::size_t>(kN + i)];
                    kernel::BLO3SU(n.c_str(), "", len(n), 0);
                }
                for (int i = 0; i < kN; ++i) {
                    const std::string& n = m.names[static_cast<std::size_t>(2 * kN + i)];
                    kernel::BLO3SY(n.c_str(), "", len(n), 0);
                }
                break;
            }
            default:
                break;
        }
    }

    // Modes 1 and 2 compute derivatives and outputs; other modes just report success. Mode 2 alone
    // is counted. The model is linear: raising x_i by 1 moves f_i by -1 and y_i by 1, raising u_i
    // by 1 moves them by 1 and 2.
    static void dsblockCall(int* mode, int*, double*, double* x, double*, double* u, double*, int*,
                            int*, double* f, double* y, double*, double*, double*, int*, void*,
                            int* ierr) {
        *ierr = 0;
        if (*mode != 1 && *mode != 2) return;
        if (*mode == 2) ++active()->evaluations;
        for (int i = 0; i < kN; ++i) {
            f[i] = -x[i] + u[i];
            y[i] = x[i] + 2 * u[i];
        }
    }
};

// Makes a state current for one scope, early returns included. The end clears the current state
// and does not bring back an earlier one, so these must not be nested.
struct Current {
    explicit Current(kernel::KernelState* s) { kernel::setCurrentKernelState(s); }
    ~Current() { kernel::clearCurrentKernelState(); }
};

// Returns an instance ready for requests, or null if a set-up step fails. The two kinds differ in
// the three Jacobian pointers alone. The caller ends the instance with release.
std::unique_ptr<kernel::KernelState> makeInstance(WideModel& model, bool grouped) {
    auto s = std::make_unique<kernel::KernelState>();
    // Declared after s, so on a null return the current state is cleared before s destroys it.
    const Current c(s.get());
    kernel::resetKernelState(1);
    kernel::ModelEntryTable table;
    table.version = 12;
    table.blockB = &WideModel::blockB;
    table.dsblockCall = &WideModel::dsblockCall;
    table.modelIdentifier = "wide";
    if (grouped) {
        table.jacobianGroups = model.groups.data();
        table.jacobianRows = model.rows.data();
        table.jacobianSave = model.save.data();
    }
    kernel::installModelEntryTable(table);
    const int id = 1, option = -1;
    int ierr = 0;
    kernel::aadsInitModel(&id, &option, "wide", &ierr, 4);
    if (ierr != 0 || runfiles::atalskerFromKernel(&s->files.run) != 0) return nullptr;
    fmu::unitGroup(*s).jacobianStale = 1;
    return s;
}

// aadsFreeAll takes no state, so this one is made current for it, and it must run before reset
// destroys the state.
void release(std::unique_ptr<kernel::KernelState>& s) {
    const Current c(s.get());
    kernel::aadsFreeAll();
    s.reset();
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main() {
    WideModel model;
    WideModel::active() = &model;
    int failures = 0;

    for (const bool grouped : {false, true}) {
        auto s = makeInstance(model, grouped);
        if (!s) {
            std::fprintf(stderr, "the model could not be set up\n");
            return 1;
        }
        constexpr int kRounds = 200;
        // Zeroed after the set-up, so that model calls made there stay out of the count.
        model.evaluations = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r) {
            // Marked stale again in each round, so that matrices left by the round before do not
            // count as current.
            fmu::unitGroup(*s).jacobianStale = 1;
            const Current c(s.get());
            if (fmu::computeJacobians(s.get()) != fmu::kJacobianOk) ++failures;
        }
        const double us = seconds(start) * 1e6 / kRounds;
        // The targets are 2 evaluations for each of 100 columns, 200, when plain, and 2 for each
        // of 2 groups, 4, when grouped.
        const double perComputation = static_cast<double>(model.evaluations) / kRounds;
        std::printf("case=fresh_%s nx=%d nu=%d ny=%d us_per_computation=%.1f "
                    "evaluations_per_computation=%.0f target_evaluations=%d\n",
                    grouped ? "grouped" : "plain", kN, kN, kN, us, perComputation,
                    grouped ? 4 : 2 * (kN + kN));

        if (!grouped) {
            const unsigned unknown = 0x04000000u + 7;
            const unsigned knowns[4] = {0x02000000u + 7, 0x05000000u + 7, 0x02000000u + 3,
                                        0x05000000u + 49};
            const double seed[4] = {1, 0.5, -1, 2};
            double result = 0;
            // This request comes before the heap and the clock are read, which keeps its one-time
            // work out of both figures. A return of 1 counts as success.
            if (fmu::fmuGetDirectionalDerivative(s.get(), &unknown, 1, knowns, 4, seed, &result) != 1)
                ++failures;
            constexpr int kCalls = 100000;
            const long heapBefore = static_cast<long>(mallinfo2().uordblks);
            const auto t0 = std::chrono::steady_clock::now();
            // The arguments do not change, so the mean printed from this sum shows the result of a
            // single request.
            double sum = 0;
            for (int k = 0; k < kCalls; ++k) {
                if (fmu::fmuGetDirectionalDerivative(s.get(), &unknown, 1, knowns, 4, seed,
                                                     &result) != 1)
                    ++failures;
                sum += result;
            }
            const double perCall = seconds(t0) * 1e6 / kCalls;
            const long growth = static_cast<long>(mallinfo2().uordblks) - heapBefore;
            std::printf("case=cached unknowns=1 knowns=4 us_per_request=%.3f target_us=1 "
                        "result=%.3f\n",
                        perCall, sum / kCalls);
            std::printf("case=heap requests=%d heap_growth_bytes=%ld target_bytes=0\n", kCalls,
                        growth);
        }
        release(s);
    }
    WideModel::active() = nullptr;
    // A failed call does not stop the measurement: the case lines are printed by now, and the exit
    // status tells of it.
    if (failures != 0) {
        std::fprintf(stderr, "%d requests failed\n", failures);
        return 1;
    }
    return 0;
}
