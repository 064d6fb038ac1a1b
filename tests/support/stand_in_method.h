#pragma once
// A method as a new folder adds it, for the method-wide tests: one row after
// the registered ones, a fixed-step explicit Euler integrator that sees only
// its call record, and the type of the group it keeps in the run (its calls
// in this run; a new run of the method starts it afresh). Registered beside
// the real records, it runs through every test that takes its cases from the
// registered rows (registeredMethods()).

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/method_table.h"
#include "kernel/state/integrator_call.h"

namespace testsupport {

// The stand-in's group; alive counts the groups that exist.
struct StandInCalls {
    static inline int alive = 0;
    int calls = 0;
    StandInCalls() { ++alive; }
    StandInCalls(const StandInCalls& other) : calls(other.calls) { ++alive; }
    StandInCalls& operator=(const StandInCalls&) = default;
    ~StandInCalls() { --alive; }
};
inline constexpr kernel::MethodState<StandInCalls> kStandInCalls =
    kernel::methodState<StandInCalls>(true);

// Explicit Euler on the kernel's fixed step (OPTIONS(kHmax) when INFO(kHmax)
// gives one, else steps of 0.05), to TOUT; it counts its evaluations and
// steps, its order and the range of its steps as every method does.
struct StandInMethod {
    static int call(const kernel::IntegratorCall& a) {
        ++kernel::methodGroup(a, kStandInCalls).calls;
        const int n = *a.NEQ;
        double* options = a.OPTIONS;
        int* stats = a.STATS;
        const bool fixed = a.INFO[kernel::info::kHmax - 1] == 1 &&
                           options[kernel::options::kHmax - 1] > 0;
        const double step = fixed ? options[kernel::options::kHmax - 1] : 0.05;
        std::vector<double> f(static_cast<std::size_t>(std::max(n, 1)));
        int request[kernel::request::kLength] = {};
        double& smallest = options[kernel::options::kSmallestStep - 1];
        double& largest = options[kernel::options::kLargestStep - 1];
        smallest = largest = 0;
        while (*a.T < *a.TOUT) {
            // The last step ends at TOUT, also when it is a little longer.
            double h = std::min(step, *a.TOUT - *a.T);
            if (*a.TOUT - (*a.T + h) < 1e-9 * step) h = *a.TOUT - *a.T;
            if (a.rightHandSide(request, a.T, a.Y, f.data(), a.RPAR, a.IPAR) != 0) return 1;
            for (int i = 0; i < n; ++i) a.Y[i] += h * f[static_cast<std::size_t>(i)];
            *a.T += h;
            ++stats[kernel::stats::kEvaluations - 1];
            ++stats[kernel::stats::kSteps - 1];
            stats[kernel::stats::kLastOrder - 1] = 1;
            options[kernel::options::kLastStep - 1] = h;
            // A fixed-step method notes its grid's step.
            const double size = std::fabs(fixed ? step : h);
            if (largest == 0 || size < smallest) smallest = size;
            largest = std::max(largest, size);
        }
        *a.T = *a.TOUT;
        *a.IDID = kernel::idid::kToutReached;
        a.INFO[kernel::info::kStart - 1] = kernel::start::kContinue;
        return 0;
    }
};

// The stand-in's row: the number after the registered ones.
inline kernel::MethodRow standInMethodRow(int number) {
    return {.number = number,
            .name = "EULER2",
            .description = "One-step solver, explicit Euler on the fixed step",
            .properties = {.modelForm = 0, .methodOrder = 1, .fixedStep = 1},
            .stiff = kernel::Stiffness::kNo,
            .orders = "1",
            .denseOutput = false,
            .findsRoots = false,
            .defaultFor = kernel::DefaultFor::kNone,
            .traits = {}};
}

// Registers the stand-in after the registered methods; its number.
inline int registerStandInMethod() {
    static kernel::MethodRow row;
    row = standInMethodRow(kernel::lastMethodNumber() + 1);
    kernel::registerMethod({&row, 1, "EULER2", nullptr, &StandInMethod::call, nullptr,
                            {&kStandInCalls.type}});
    return row.number;
}

// The registered method numbers in order, and those of an ODE model (the
// inline methods take only inline models).
inline std::vector<int> registeredMethods() {
    std::vector<int> numbers;
    kernel::forEachMethodRow([&](const kernel::MethodRow& r) { numbers.push_back(r.number); });
    return numbers;
}
inline std::vector<int> registeredOdeMethods() {
    std::vector<int> numbers;
    kernel::forEachMethodRow([&](const kernel::MethodRow& r) {
        if (r.properties.modelForm != kernel::kFormInline) numbers.push_back(r.number);
    });
    return numbers;
}

}  // namespace testsupport
