#pragma once
// The integration methods as the kernel calls them: one record per method
// (its numbers, name, work lengths and call), registered by the layer that
// builds it (integrators/registration.cpp; tests register scripted
// stand-ins). The kernel hands every call one argument record; the method's
// adapter unpacks it into its driver's own argument list. A number no record
// serves is a fatal result of the call, so the kernel links and runs before
// every integrator exists.
//
// INFO, OPTIONS and STATS are the 1-based vectors of kernel/state/run.h
// (IntegratorInterface); the positions and IDID values the integration driver
// relies on are named in kernel/codes/integrator_codes.h, the ones only a
// method reads in that method's folder.

#include <cstdint>

#include "kernel/driver/integrator_interface.h"
#include "kernel/state/integrator_call.h"
#include "kernel/state/method_catalogue.h"
#include "kernel/state/method_states.h"
#include "kernel/state/run.h"

namespace kernel {

// One call of an integrator: IntegratorCall (kernel/state/integrator_call.h),
// read only, for the driver keeps the record across calls. Result 1 after a
// fatal failure (the driver has reported its message and traced its tag),
// else 0; IDID, T, Y, YPRIME, STATS and OPTIONS updated.
using IntegratorCallFn = int (*)(const IntegratorCall& call);

// The lengths of a method's work arrays, from what the catalogue knows when
// it sizes them for a new run. Each method computes them with the formula its
// driver checks LRW and LIW against.
struct WorkLengthInputs {
    int method = 0;            // Algorithm, for the methods that share a driver
    std::int64_t N = 0;        // states nx
    int ordmax = 0;            // the run's maximum order; <= 0: the method's own
    std::int64_t NG = 0;       // indicator functions handed to the root finder
    std::int64_t NZ = 0;       // the model's indicator functions (nzMax)
    std::int64_t NT = 0;       // total of the working HDAE sizes
    std::int64_t hdae[kHdaePartCount] = {};  // the working HDAE sizes
    bool sparse = false;       // the run has a sparse-solver handle
};
struct WorkLengths {
    std::int64_t liw = 0;
    std::int64_t lrw = 0;
};
// In 64 bits: the catalogue refuses lengths beyond an int.
using WorkLengthsFn = WorkLengths (*)(const WorkLengthInputs& in);

// The catalogue row of one method number: what the run copies when it
// selects the number, and the columns of the Algorithm tables a user reads
// (the run check's list of methods and the input file's comment).
enum class Stiffness { kNo, kYes, kBoth };
// The model a method is the default choice for (at most one row each).
enum class DefaultFor { kNone, kOde, kStiffOde, kOdeWithIndicators, kDae, kHdae, kInline,
                        kSampled };
struct MethodRow {
    int number = 0;
    const char* name = "";  // at most kMethodNameLength characters, upper case
    const char* description = "";
    MethodProperties properties;
    Stiffness stiff = Stiffness::kNo;
    const char* orders = "";  // the order column, e.g. "1-12"
    bool denseOutput = false;
    bool findsRoots = false;  // the state event column
    DefaultFor defaultFor = DefaultFor::kNone;
    MethodTraits traits;
};

// What a method sets beyond the common options of a new run: the run's
// sizes in, and INFO, STATS (1-based in their meaning) and the split record
// of the call to write.
struct NewRunInputs {
    int method = 0;
    int ordmax = 0;     // the run's maximum order; <= 0: none given
    int neq = 0;
    int form = 0;       // the model form (FTYPE)
    int algebraic = 0;  // DIM(12) in use
    const int* hdaeSizes = nullptr;  // kHdaePartCount working sizes
};
struct NewRunVectors {
    int* INFO = nullptr;
    int* STATS = nullptr;
    int* splitRecord = nullptr;
};
using NewRunFn = void (*)(const NewRunInputs& in, const NewRunVectors& out);

// A method: the rows of the numbers it serves (consecutive, ascending), its
// driver's name, its work lengths (null: no work arrays), its call, its part
// of a new run's options (null: none) and the types of the groups it keeps
// in the run record (kernel/state/method_states.h; null entries: none), which
// a new run of the method resets.
inline constexpr int kMethodStateTypes = 3;
struct IntegrationMethod {
    const MethodRow* rows = nullptr;
    int rowCount = 0;
    const char* name = "";
    WorkLengthsFn workLengths = nullptr;
    IntegratorCallFn call = nullptr;
    NewRunFn newRun = nullptr;
    const MethodStateType* states[kMethodStateTypes] = {};

    int first() const { return rowCount > 0 ? rows[0].number : 0; }
    int last() const { return rowCount > 0 ? rows[rowCount - 1].number : -1; }
    // The row of number n, which the record serves.
    const MethodRow& row(int n) const { return rows[n - first()]; }
};

// Registers a record; it replaces every record serving one of its numbers.
// Safe while no run integrates.
void registerMethod(const IntegrationMethod& record);
// Forgets every record (tests restore the table they found).
void clearMethodTable();

// Per process: the records every instance calls through.
struct MethodTable {
    static constexpr int kCapacity = 32;
    IntegrationMethod records[kCapacity] = {};
    int count = 0;
    // The driver looks its method up on every call: for numbers below
    // kIndexed, the position + 1 of the record serving it (0: none).
    static constexpr int kIndexed = 32;
    int slot[kIndexed] = {};
};
namespace detail {
// Inline so that the driver's look-up on every call is one indexed read.
inline constinit MethodTable methodTableRecord;
// The record serving a number beyond the indexed ones; null when none does.
const IntegrationMethod* unindexedMethod(int n);
}  // namespace detail
inline MethodTable& methodTable() { return detail::methodTableRecord; }

// The record serving method number n; null when none does.
inline const IntegrationMethod* integrationMethod(int n) {
    const MethodTable& t = methodTable();
    if (n >= 0 && n < MethodTable::kIndexed)
        return t.slot[n] != 0 ? &t.records[t.slot[n] - 1] : nullptr;
    return detail::unindexedMethod(n);
}

// The catalogue row of method number n; null when no record serves it.
inline const MethodRow* methodRow(int n) {
    const IntegrationMethod* m = integrationMethod(n);
    return m != nullptr ? &m->row(n) : nullptr;
}
// The highest number a record serves; 0 when none is registered.
int lastMethodNumber();
// The rows of the served numbers 1..lastMethodNumber() in number order, each
// once (gaps left out).
template <class Visit>
void forEachMethodRow(Visit visit) {
    const int last = lastMethodNumber();
    for (int n = 1; n <= last; ++n)
        if (const MethodRow* r = methodRow(n)) visit(*r);
}

}  // namespace kernel
