#pragma once
// KernelState group of the method catalogue: the properties of the method in
// use, its work arrays and the performance values.

#include <cstdint>

namespace kernel {

// The eight properties of an integration method, in the order in which the
// run keeps its copies.
struct MethodProperties {
    int modelForm = 0;    // 0 ODE, 1 DAE, 2 HDAE, 3 inline-integrated DAE
    int methodOrder = 0;  // > 0 the fixed order of a one-step method; -k variable up to k
    int stateEvents = 0;  // 1: handles indicator functions
    int usesStepControls = 0;  // 1: uses H0, HMAX and ORDMAX
    int usesHmin = 0;
    int usesSymbolicJacobian = 0;
    int needsStartDerivatives = 0;  // 1: derivatives before the first step and after events
    int fixedStep = 0;
};

inline constexpr int kMethodNameLength = 8;
inline constexpr int kPerformanceValueCount = 4;

struct MethodCatalogueGroup {
    MethodProperties properties;  // of the current method
    int LIW = 0;
    int LRW = 0;
    std::int64_t IWORK = 0;  // storage index; 0 when not allocated
    std::int64_t RWORK = 0;
    // Integrator time, model evaluations since the previous update, last
    // step size, order.
    double performanceValues[kPerformanceValueCount] = {};
    int previousEvaluationCount = 0;  // evaluation count at the previous update
};

}  // namespace kernel
