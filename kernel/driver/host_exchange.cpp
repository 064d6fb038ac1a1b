// The host's changes between steps, on the kernel's groups.

#include "kernel/driver/host_exchange.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/state/instance.h"
#include "kernel/storage/run_views.h"

namespace kernel {
namespace {

// A negative size counts as 0.
std::size_t count(std::int64_t n) { return static_cast<std::size_t>(std::max<std::int64_t>(n, 0)); }

// Makes the order arrays 0 to order exist (nu zeros each). Nothing changes
// when memory runs out.
bool reserveOrders(HostExchangeGroup& c, int order, std::size_t nu) {
    if (order <= c.inputDerivativeOrder) return true;
    try {
        std::vector<std::vector<double>> made;
        // Arrays that already have the right length are kept with their values. If orders 0 and 1
        // exist and 2 is asked for, only one array is made.
        for (int k = 0; k <= order; ++k)
            if (c.inputDerivatives[static_cast<std::size_t>(k)].size() != nu)
                made.emplace_back(nu, 0.0);
        std::size_t next = 0;
        // The same test in the same order as above, so each new array finds its place. Moving
        // allocates nothing, so memory can run out only before the first change.
        for (int k = 0; k <= order; ++k) {
            auto& v = c.inputDerivatives[static_cast<std::size_t>(k)];
            if (v.size() != nu) v = std::move(made[next++]);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    c.inputDerivativeOrder = order;
    return true;
}

}  // namespace

void setInputDerivativeBase(KernelState& s, double t) {
    HostExchangeGroup& c = s.exchange;
    std::vector<double>& point = c.inputDerivatives[0];
    const std::size_t nu = count(s.sizes.nu);
    // The array of order 0 holds the inputs at the base time, and it exists only once some
    // derivative has been kept.
    if (c.inputDerivativeOrder < 1 || nu == 0 || point.size() < nu) return;
    // The views may be taken: only then the instance is made current.
    const InstanceScope scope(&s);
    const double* u = runViews(s).u;
    if (u == nullptr) return;
    c.inputDerivativeBaseTime = t;
    c.inputDerivativeLastTime = t;
    std::copy(u, u + nu, point.begin());
}

bool keepInputDerivative(KernelState& s, int order, int input, double value) {
    const std::size_t nu = count(s.sizes.nu);
    // Checked before any array is made, so a wrong input number costs no memory. With nu = 3 the
    // inputs 0 to 2 are accepted.
    if (input < 0 || static_cast<std::size_t>(input) >= nu) return false;
    HostExchangeGroup& c = s.exchange;
    if (!reserveOrders(c, order, nu)) return false;
    c.inputDerivatives[static_cast<std::size_t>(order)][static_cast<std::size_t>(input)] = value;
    return true;
}

void releaseInputDerivatives(KernelState& s) {
    HostExchangeGroup& c = s.exchange;
    // With the order at 0, setInputDerivativeBase does nothing until a derivative is kept again.
    c.inputDerivativeOrder = 0;
    c.inputDerivativeBaseTime = 0;
    c.inputDerivativeLastTime = 0;
    for (auto& v : c.inputDerivatives) {
        v.clear();
        // clear() alone would keep the capacity; this asks for the memory back.
        v.shrink_to_fit();
    }
    c.inputTaylorWork.clear();
    c.inputTaylorWork.shrink_to_fit();
}

bool startHostOutputs(KernelState& s) {
    try {
        // Values from an earlier start are overwritten with zeros as well.
        s.exchange.previousOutputs.assign(static_cast<std::size_t>(s.sizes.ny), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void freeHostOutputs(KernelState& s) {
    s.exchange.previousOutputs.clear();
    s.exchange.previousOutputs.shrink_to_fit();
}

void markInputChanged(KernelState& s) {
    // kOutputEnd is the mark that aadsBeginSegment turns into an evaluation at T. Only
    // kOutputContinue is replaced, so a failure is not lost.
    if (s.driver.ACTION != action::kAfterFirstPoint && s.gridState.outputStatus == kOutputContinue)
        s.gridState.outputStatus = kOutputEnd;
}

void requestIntegratorRestart(KernelState& s) {
    // Only the start cell is set; nothing is integrated here.
    s.integrator.info(info::kStart) = start::kNewProblem;
}

int evaluateAtCurrentTime(KernelState& s) {
    const int mode = kOutputPointAfterEvent;
    int status = kDriverPoint;
    s.integrator.dsblockRequest[request::kLevel] = 0;
    // The output status goes straight into the state, so a failure here also stays there for the
    // driver.
    aadsOutputPoint(&mode, &status, &s.gridState.outputStatus);
    if (status == kDriverTerminated) return kDriverTerminated;
    // A point status alone is not enough: an evaluation can fail and still deliver its point,
    // which shows only in the output status.
    if (status != kDriverPoint || s.gridState.outputStatus == kOutputFailed) return kDriverFailed;
    return kDriverPoint;
}

}  // namespace kernel
