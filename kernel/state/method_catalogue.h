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

// What the kernel does differently for a method beyond its properties; all
// false is the common behaviour.
struct MethodTraits {
    // One more model evaluation at each output point, marked in the run flags.
    bool evaluatesAtOutputPoints = false;
    // STATS' last order is not the method's: the run's highest order skips it.
    bool reportsNoOrder = false;
    // OPTIONS keeps no integrator time: the performance values show the run's.
    bool reportsNoTime = false;
    // HDAE: the constraint multipliers in Y (after the states, as the split
    // record counts them) go into the model's work parts.
    bool returnsMultipliers = false;
    // HDAE with F4 and without F3: the NF4 part keeps the run's ATOL.
    bool ownInvariantTolerances = false;
    // HDAE: algebraic equations (NF2 > 0) refused.
    bool refusesAlgebraicHdae = false;
    // HDAE: the index-one condition during integration (F3 = 1) refused.
    bool refusesIndexOneCondition = false;
    // Only fixed grids: the integrator's grid refused, and a time grid vector
    // that is missing gives the equidistant grid (else the integrator's).
    bool fixedGridOnly = false;

    bool operator==(const MethodTraits&) const = default;
};

inline constexpr int kMethodNameLength = 8;
inline constexpr int kPerformanceValueCount = 4;

struct MethodCatalogueGroup {
    MethodProperties properties;  // of the current method
    MethodTraits traits;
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
