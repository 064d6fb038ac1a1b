/*
 * Gives the host three kinds of derivatives: directional derivatives, stored input derivatives and
 * difference quotients of the outputs. A directional request first brings the matrices A, B, C and
 * D of the linearization up to date, from the model's own Jacobian or by evaluating the model with
 * states and inputs moved to both sides, then multiplies them with the seed. The matrices live in
 * the instance's UnitGroup and are reused while the time is the same and jacobianStale is 0. The
 * moved variables are the run's own cells, so the difference paths must put their saved values
 * back.
 */
#include "fmu/derivatives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/text_c.h"
#include "fmu/unit_state.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/host_exchange.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/messages/messages.h"
#include "kernel/state/instance.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/typed_storage.h"

namespace fmu {
namespace {

using kernel::KernelState;

constexpr int kBlockOne = 1;
// Difference step base: the square root of the double precision.
constexpr double kDelta = 0x1p-26;
// Output derivatives over a shorter time are 0.
constexpr double kShortestInterval = 0x1p-52;

// Value-reference categories that name derivative rows and columns.
constexpr int kRefState = 2;
constexpr int kRefDerivative = 3;
constexpr int kRefOutput = 4;
constexpr int kRefInput = 5;

// A reference holds the category in bits 24 to 27 and a 0-based index in the low 24 bits:
// 0x03000002 is category 3, index 2, the third derivative. Bits 28 to 31 are dropped here, so a
// caller that must refuse them tests them itself, as isInput does.
int categoryOf(unsigned int ref) { return static_cast<int>((ref >> 24) & 0xFu); }
int indexOf(unsigned int ref) { return static_cast<int>(ref & 0xFFFFFFu); }

// The difference Jacobian's work vectors.
constexpr std::size_t kFirstDerivatives = 0;
// These numbers index jacobianWork, and allocJacobians lists the lengths in the same order; a
// change here needs the same change there.
constexpr std::size_t kSecondDerivatives = 1;
constexpr std::size_t kFirstOutputs = 2;
constexpr std::size_t kSecondOutputs = 3;
constexpr std::size_t kBaseDerivatives = 4;
constexpr std::size_t kBaseOutputs = 5;
constexpr std::size_t kFirstIncrements = 6;
constexpr std::size_t kSecondIncrements = 7;

// A negative count becomes 0 before the cast, where -1 would otherwise turn into a huge size.
std::size_t count(std::int64_t n) { return static_cast<std::size_t>(std::max<std::int64_t>(n, 0)); }

// An entry of the co-simulation layer: the component is the current instance
// for the call and the pointer is clear afterwards, on every path.
class EntryScope {
public:
    // A null component sets nothing, but the destructor clears the pointer all the same. The
    // entries below return for null before they open the scope.
    explicit EntryScope(KernelState* component) {
        if (component != nullptr) kernel::setCurrentKernelState(component);
    }
    ~EntryScope() { kernel::clearCurrentKernelState(); }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;
};

// The evaluation state of the RunFlagsBlock is "Jacobian" for the scope and
// normal afterwards.
class JacobianEvaluationScope {
public:
    // The block's address is kept, so the destructor writes to the block that was marked here.
    // Without a block the scope does nothing.
    JacobianEvaluationScope() : flags_(kernel::getRunFlagsBlock()) {
        if (flags_ != nullptr) flags_[kernel::runflag::kEvaluationState] = kernel::kEvaluationJacobian;
    }
    ~JacobianEvaluationScope() {
        // Writes the normal state and not the one found before, so these scopes must not be
        // nested: the end of an inner one would end the outer one too.
        if (flags_ != nullptr) flags_[kernel::runflag::kEvaluationState] = kernel::kEvaluationNormal;
    }
    JacobianEvaluationScope(const JacobianEvaluationScope&) = delete;
    JacobianEvaluationScope& operator=(const JacobianEvaluationScope&) = delete;

private:
    int* flags_;
};

// The sizes a model evaluation writes: its derivative and output parts (the
// derivative router writes one element even without derivatives).
struct EvaluationLengths {
    std::size_t derivatives = 1;
    std::size_t outputs = 0;
    int derivativePart = 0;
};

// The buffers must hold what the model writes, which can be more than the linearization uses: nx =
// 2 with a derivative part of 3 gives length 3, and nx = 0 with no part gives 1. With ny = 0 the
// output length is 0, since evaluate then skips the output call.
EvaluationLengths evaluationLengths(KernelState& s, std::size_t nx, std::size_t ny) {
    EvaluationLengths e;
    const int* iw = kernel::runViews(s).iw;
    const int part1 = iw != nullptr ? std::max(0, iw[kernel::part::kDerivatives]) : 0;
    const int part2 = iw != nullptr ? std::max(0, iw[kernel::part::kOutputs]) : 0;
    e.derivativePart = part1;
    e.derivatives = std::max({nx, static_cast<std::size_t>(part1), std::size_t{1}});
    e.outputs = ny > 0 ? std::max(ny, static_cast<std::size_t>(part2)) : 0;
    return e;
}

// Resizes v to n zeros when its size differs; true when it was reallocated.
bool fit(std::vector<double>& v, std::size_t n) {
    // An equal size keeps the contents, so allocJacobians can run at each request without losing
    // matrices that are still valid.
    if (v.size() == n) return false;
    v.assign(n, 0.0);
    return true;
}

// The current point of the run and one model evaluation there.
struct Point {
    double t = 0;  // a copy: the model is handed the run's time, never its cell
    // The pointers lead into the run's own storage: writing through them moves the run until the
    // saved values are put back.
    double* x = nullptr;
    double* xd = nullptr;
    double* u = nullptr;
    int nx = 0, nu = 0, ny = 0;
    int derivativePart = 0;

    // Columns count the states first, then the inputs: with nx = 3, column 1 is x[1] and column 4
    // is u[1]. The method is const, yet the reference it returns is writable.
    double& variable(int column) const { return column < nx ? x[column] : u[column - nx]; }
};

// Besides 0, the codes from -995 to -990 leave the evaluation usable; -996 and -989 fail it.
bool accepted(int ierr) { return ierr == 0 || (ierr >= -995 && ierr <= -990); }

// One mode-2 evaluation: the derivatives into f and the outputs into y.
bool evaluate(const Point& p, double* f, double* y) {
    // The two calls share one request array, time and point. A false return can leave f and y
    // partly written, so callers must not use the values of a side that failed.
    int request[kernel::request::kLength] = {};
    int ierr = 0;
    double t = p.t;
    kernel::dsblockDerivatives(&kBlockOne, request, &t, p.x, p.xd, p.u, f, &ierr);
    if (!accepted(ierr)) return false;
    if (p.ny > 0) {
        // The outputs of that evaluation; a model without derivatives is
        // evaluated for its outputs here.
        request[kernel::request::kLevel] = p.derivativePart > 0 ? kernel::kLevelDerivatives : 0;
        kernel::dsblockOutputs(&kBlockOne, request, &t, p.x, p.xd, p.u, y, &ierr);
        if (!accepted(ierr)) return false;
    }
    return true;
}

// Moves a variable off its saved value: side +1 first, -1 second, both
// reversed for a negative value. Returns the increment actually applied.
double perturb(double& v, double saved, int side) {
    // The move is away from zero on side +1 and towards it on side -1, scaled by the value but
    // with at least 1 as the scale: saved 4 moves by 4 * 2^-26 = 2^-24, saved 0.5 by 2^-26.
    const double sign = saved < 0 ? -side : side;
    v = saved + sign * kDelta * std::max(std::fabs(saved), 1.0);
    // Rounding can make the stored value differ from the nominal one, so the quotient has to
    // divide by this difference and not by the nominal step.
    return v - saved;
}

// States and inputs go back to their saved values when the scope ends, also
// on an early return.
class RestoreOnExit {
public:
    // Only the address of the point and of the saved values is held: both must outlive this object
    // and the values must be filled in before it is made.
    RestoreOnExit(const Point& p, const double* saved) : p_(p), saved_(saved) {}
    ~RestoreOnExit() { restoreAll(); }
    void restoreAll() const {
        if (saved_ == nullptr) return;
        for (int k = 0; k < p_.nx + p_.nu; ++k) p_.variable(k) = saved_[k];
    }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

private:
    const Point& p_;
    const double* saved_;
};

// Element (row, column) of the linearization: rows are the derivatives then
// the outputs, columns the states then the inputs (0-based).
double& element(UnitGroup& c, const Point& p, int row, int column) {
    // The matrices are stored by columns, A and B with nx rows, C and D with ny rows. With nx = 3,
    // row 1 and column 2 is A[1 + 3 * 2] = A[7]; row 4 and column 2 is row 1 of C.
    const std::size_t nx = count(p.nx), ny = count(p.ny);
    if (row < p.nx) {
        const std::size_t r = static_cast<std::size_t>(row);
        return column < p.nx ? c.jacobianA[r + nx * static_cast<std::size_t>(column)]
                             : c.jacobianB[r + nx * static_cast<std::size_t>(column - p.nx)];
    }
    const std::size_t r = static_cast<std::size_t>(row - p.nx);
    return column < p.nx ? c.jacobianC[r + ny * static_cast<std::size_t>(column)]
                         : c.jacobianD[r + ny * static_cast<std::size_t>(column - p.nx)];
}

void clearMatrices(UnitGroup& c) {
    for (auto* m : {&c.jacobianA, &c.jacobianB, &c.jacobianC, &c.jacobianD})
        std::fill(m->begin(), m->end(), 0.0);
}

// The two sides of a column (or group) and, when one failed, the values at
// the unperturbed point, evaluated once per computation.
struct Differences {
    UnitGroup& c;
    const Point& p;
    bool baseTried = false;
    bool baseOk = false;

    double* work(std::size_t k) { return c.jacobianWork[k].data(); }

    bool base() {
        // A failed attempt is remembered as well, so later columns do not evaluate again. The
        // caller must have put all variables back before the first call, or the base values would
        // belong to a moved point.
        if (!baseTried) {
            baseTried = true;
            baseOk = evaluate(p, work(kBaseDerivatives), work(kBaseOutputs));
        }
        return baseOk;
    }

    // Row r (derivatives then outputs) of a first or second evaluation.
    double value(std::size_t derivatives, std::size_t outputs, int r) {
        return r < p.nx ? work(derivatives)[r] : work(outputs)[r - p.nx];
    }

    // The quotient of row r for column k from the sides that succeeded.
    double quotient(int r, int k, bool first, bool second) {
        // For f = x * x at 3 with increments 0.5 and -0.5, both sides give (12.25 - 6.25) / 1 = 6.
        // With the first side alone it is (12.25 - 9) / 0.5 = 6.5, which is less exact but still
        // usable.
        const double d1 = work(kFirstIncrements)[k];
        const double d2 = work(kSecondIncrements)[k];
        const double v1 = value(kFirstDerivatives, kFirstOutputs, r);
        const double v2 = value(kSecondDerivatives, kSecondOutputs, r);
        if (first && second) return (v1 - v2) / (d1 - d2);
        // Needs a successful base() beforehand; both difference methods check that before they ask
        // for a one-sided quotient.
        const double v0 = value(kBaseDerivatives, kBaseOutputs, r);
        return first ? (v1 - v0) / d1 : (v2 - v0) / d2;
    }
};

// Block 2 of the column-group table (the groups of the linearization) with
// its row map, when the model has usable groups.
struct LinearizationGroups {
    // A count of 0 means no usable groups and makes computeJacobians fall back to single columns.
    const int* groups = nullptr;  // from the count
    const int* rows = nullptr;    // count blocks of nx + ny columns
    int count = 0;
};

LinearizationGroups linearizationGroups(const KernelState& s, const Point& p) {
    LinearizationGroups g;
    const int* table = s.entry.table.jacobianGroups;
    const int* rows = s.entry.table.jacobianRows;
    if (table == nullptr || rows == nullptr) return g;
    const int columns = p.nx + p.nu;
    // A block is its number of groups, then for each group its size and its members. In 2, 1,1,
    // 2,2,3, 1, 3,1,2,3 the first block has two groups; pos goes from 1 to 3 to 6, where the
    // second block starts with one group of the columns 1, 2 and 3.
    const int first = std::max(0, table[0]);
    std::int64_t pos = 1;
    for (int k = 0; k < first; ++k) pos += 1 + std::max(0, table[pos]);
    const int* block = table + pos;
    const int n = block[0];
    if (n < 1) return g;
    pos = 1;
    for (int k = 0; k < n; ++k) {
        const int size = block[pos];
        // The block is checked completely before g is filled, so one bad size or column number
        // discards the grouping as a whole. Column numbers in the table are 1-based.
        if (size < 0 || size > columns) return g;
        for (int c = 1; c <= size; ++c)
            if (block[pos + c] < 1 || block[pos + c] > columns) return g;
        pos += size + 1;
    }
    g.groups = block;
    // The row map of the first block comes before this one and has nx entries for each group: with
    // 2 groups and nx = 3 the map starts 6 entries further on.
    g.rows = rows + std::int64_t{first} * p.nx;
    g.count = n;
    return g;
}

int analyticJacobian(UnitGroup& c, Point& p) {
    // Elements the model does not write are then 0 and not left from an earlier point.
    clearMatrices(c);
    int request[kernel::request::kLength] = {};
    int ierr = 0;
    kernel::dsblockJacobian(&kBlockOne, request, &p.t, p.x, p.xd, p.u, nullptr,
                            c.jacobianA.data(), &p.nx, c.jacobianB.data(), &p.nu,
                            c.jacobianC.data(), &p.ny, c.jacobianD.data(), &ierr);
    // Only 0 counts as success here, unlike in evaluate, which also takes the codes of accepted().
    return ierr == 0 ? kJacobianOk : kJacobianFailed;
}

// Moves one variable at a time, which takes two evaluations a column and at most one more at the
// unmoved point: nx = 3 and nu = 2 need 10, or 11 when a side failed. One side is enough for a
// column; when both fail, the computation ends.
int plainDifferences(UnitGroup& c, const Point& p) {
    Differences d{c, p};
    double* inc1 = d.work(kFirstIncrements);
    double* inc2 = d.work(kSecondIncrements);
    const int rows = p.nx + p.ny;
    for (int k = 0; k < p.nx + p.nu; ++k) {
        double& v = p.variable(k);
        const double saved = v;
        bool first = false, second = false;
        {
            // The variable gets its saved value back on every path.
            struct Put {
                // A destructor puts the value back, so an exception out of the model evaluation
                // does not leave the run moved.
                double& v;
                double saved;
                ~Put() { v = saved; }
            } put{v, saved};
            inc1[k] = perturb(v, saved, 1);
            first = evaluate(p, d.work(kFirstDerivatives), d.work(kFirstOutputs));
            v = saved;
            inc2[k] = perturb(v, saved, -1);
            second = evaluate(p, d.work(kSecondDerivatives), d.work(kSecondOutputs));
        }
        // The inner block has ended here and the variable is back at its saved value, as base()
        // needs it.
        if (!first && !second) return kJacobianFailed;
        if ((!first || !second) && !d.base()) return kJacobianFailed;
        for (int r = 0; r < rows; ++r) element(c, p, r, k) = d.quotient(r, k, first, second);
    }
    return kJacobianOk;
}

// Moves all variables of a group together and evaluates once a side, so 5 columns in 2 groups take
// 4 evaluations instead of 10. This works when each row depends on at most one member of the
// group, which the row map names.
int groupedDifferences(UnitGroup& c, const Point& p, const LinearizationGroups& g,
                       double* saveArea) {
    Differences d{c, p};
    double* inc1 = d.work(kFirstIncrements);
    double* inc2 = d.work(kSecondIncrements);
    const int columns = p.nx + p.nu;
    const int rows = p.nx + p.ny;
    std::vector<double> own;
    double* saved = saveArea;
    // The model's save area is used when it has one, and must then hold nx + nu values. Otherwise
    // the local vector serves; it is declared before the restoring object and so outlives it.
    if (saved == nullptr) {
        own.assign(count(columns), 0.0);
        saved = own.data();
    }
    for (int k = 0; k < columns; ++k) saved[k] = p.variable(k);
    const RestoreOnExit restore(p, saved);
    // A grouped pass writes only the structural nonzeros.
    clearMatrices(c);
    std::int64_t pos = 1;
    for (int group = 0; group < g.count; ++group) {
        const int size = g.groups[pos];
        const int* members = g.groups + pos + 1;
        pos += size + 1;
        for (int m = 0; m < size; ++m) {
            const int k = members[m] - 1;
            inc1[k] = perturb(p.variable(k), saved[k], 1);
        }
        const bool first = evaluate(p, d.work(kFirstDerivatives), d.work(kFirstOutputs));
        // Puts back every state and input, not just the members of the group, so that the second
        // side starts from the same point as the first.
        restore.restoreAll();
        for (int m = 0; m < size; ++m) {
            const int k = members[m] - 1;
            inc2[k] = perturb(p.variable(k), saved[k], -1);
        }
        const bool second = evaluate(p, d.work(kSecondDerivatives), d.work(kSecondOutputs));
        // Must come before base() below, which evaluates at whatever point the variables hold.
        restore.restoreAll();
        if (!first && !second) return kJacobianGroupFailed;
        if ((!first || !second) && !d.base()) return kJacobianGroupFailed;
        // Each group has nx + ny entries in the map, derivative rows first: with nx + ny = 5,
        // group 1 starts at entry 5.
        const int* map = g.rows + std::int64_t{group} * rows;
        for (int r = 0; r < rows; ++r) {
            // The map is 1-based: 4 means column 3. An entry of 0 gives -1, no column of this
            // group for the row, and the element keeps the 0 of clearMatrices or the value of
            // another group.
            const int k = map[r] - 1;
            if (k < 0 || k >= columns) continue;
            element(c, p, r, k) = d.quotient(r, k, first, second);
        }
    }
    return kJacobianOk;
}

// The run's current point with the sizes the matrices were made for; false
// when a vector the sizes need does not exist.
bool currentPoint(KernelState& s, Point& p) {
    // The sizes are those the matrices were allocated for, so allocJacobians has to run first.
    const UnitGroup& c = unitGroup(s);
    p.nx = static_cast<int>(c.jacobianNx);
    p.nu = static_cast<int>(c.jacobianNu);
    p.ny = static_cast<int>(c.jacobianNy);
    const kernel::RunViews& v = kernel::runViews(s);
    p.t = s.experiment.time;
    p.x = v.x;
    p.xd = v.xd;
    p.u = v.u;
    p.derivativePart = evaluationLengths(s, count(p.nx), count(p.ny)).derivativePart;
    // The model may have more states, inputs or outputs than the matrices cover, but not fewer:
    // the loops over columns would otherwise run past the end of x or u.
    if (p.nx > s.sizes.nx || p.nu > s.sizes.nu || p.ny > s.sizes.ny) return false;
    return (p.nx == 0 || p.x != nullptr) && (p.nu == 0 || p.u != nullptr);
}

// The reference fails the request: its reason is an error.
void refuseReference(unsigned int ref) {
    kernel::kernelMessage(
        kernel::kError,
        base::formatC("valueReference: #i%u# does not refere to derivative or output\n", ref)
            .c_str());
}

const char* failureText(int rc) {
    switch (rc) {
        case kJacobianGroupFailed: return " Failed to compute values at vicinity of states and inputs\n";
        case kJacobianNoComponent: return " Failed to compute values at current point\n";
        case kJacobianFailed: return " Failed to compute analytical Jacobian\n";
        case kJacobianNoMemory: return " Failed to allocate memory for Jacobian calculation \n";
        default: return " Unexpected error\n";
    }
}

}  // namespace

// Brings the matrices and work vectors to the given sizes; with unchanged sizes it allocates
// nothing and keeps the values. For nx = 2, nu = 1 and ny = 3 the lengths are A 4, B 2, C 6 and D
// 3.
int allocJacobians(KernelState* component, int nx, int nu, int ny) {
    if (component == nullptr) return kJacobianNoComponent;
    const kernel::InstanceScope scope(component);
    UnitGroup& c = unitGroup(*component);
    const std::size_t x = count(nx), u = count(nu), y = count(ny);
    try {
        bool changed = false;
        // A matrix with a zero dimension is empty.
        changed |= fit(c.jacobianA, x * x);
        changed |= fit(c.jacobianB, x * u);
        changed |= fit(c.jacobianC, y * x);
        changed |= fit(c.jacobianD, y * u);
        // Only the difference method needs work vectors; the model's own Jacobian writes straight
        // into the matrices.
        if (component->experiment.jac == 0) {
            const EvaluationLengths e = evaluationLengths(*component, x, y);
            const std::size_t lengths[kJacobianWorkVectors] = {
                e.derivatives, e.derivatives, e.outputs, e.outputs,
                e.derivatives, e.outputs,     x + u,     x + u};
            for (std::size_t k = 0; k < c.jacobianWork.size(); ++k)
                changed |= fit(c.jacobianWork[k], lengths[k]);
        }
        // A vector that changed its size holds zeros, which must not pass for a computed Jacobian
        // at the same time.
        if (changed) c.jacobianStale = 1;
    } catch (const std::bad_alloc&) {
        // Some vectors may already have the new size and others the old one, so all are dropped
        // and the counts set to 0.
        freeJacobians(component);
        return kJacobianNoMemory;
    }
    c.jacobianNx = x;
    c.jacobianNu = u;
    c.jacobianNy = y;
    return kJacobianOk;
}

void freeJacobians(KernelState* component) {
    if (component == nullptr) return;
    UnitGroup& c = unitGroup(*component);
    for (auto* m : {&c.jacobianA, &c.jacobianB, &c.jacobianC, &c.jacobianD}) {
        // clear alone keeps the capacity; shrink_to_fit asks for the memory to be given back.
        m->clear();
        m->shrink_to_fit();
    }
    for (auto& v : c.jacobianWork) {
        v.clear();
        v.shrink_to_fit();
    }
    c.jacobianNx = c.jacobianNu = c.jacobianNy = 0;
}

// Sizes first, then the test whether the matrices still hold, then the point and one of the three
// methods. The allocation has to come before the test, because a change of size sets
// jacobianStale.
int computeJacobians(KernelState* component) {
    if (component == nullptr) return kJacobianNoComponent;
    const kernel::InstanceScope scope(component);
    KernelState& s = *component;
    const kernel::Atalsker& run = s.files.run;
    if (const int rc = allocJacobians(component, run.nx, run.nu, run.ny); rc != kJacobianOk)
        return rc;
    UnitGroup& c = unitGroup(s);
    // The time alone is not enough, since values can change without it, as fmuInitialize notes by
    // setting the flag. The exact comparison is sound because jacobianTime is a copy of the same
    // time: a second request at an unchanged point evaluates nothing.
    if (c.jacobianStale == 0 && c.jacobianTime == s.experiment.time) return kJacobianOk;
    Point p;
    if (!currentPoint(s, p)) return kJacobianNoComponent;
    int rc = kJacobianOk;
    if (s.experiment.jac != 0) {
        rc = analyticJacobian(c, p);
    } else {
        // Lives to the end of this branch, so the evaluation state is normal again before the
        // result is recorded, also when a method fails.
        const JacobianEvaluationScope evaluating;
        const LinearizationGroups g = linearizationGroups(s, p);
        rc = g.count > 0 ? groupedDifferences(c, p, g, s.entry.table.jacobianSave)
                         : plainDifferences(c, p);
    }
    if (rc == kJacobianOk) {
        c.jacobianStale = 0;
        c.jacobianTime = s.experiment.time;
    }
    return rc;
}

// Each result is one row of the linearization times the seed: with the elements 2 and -1 and the
// seed 3, 4 it is 2 * 3 - 1 * 4 = 2. Returns 1, or 0 at the first bad reference, where results
// already computed stay and the later ones are not written.
int fmuGetDirectionalDerivative(KernelState* component, const unsigned int* unknownRefs,
                                std::size_t nUnknown, const unsigned int* knownRefs,
                                std::size_t nKnown, const double* seed, double* result) {
    if (component == nullptr) return 0;
    // Null arrays are accepted when their count is 0; with no knowns each result is 0.
    if (nUnknown > 0 && (unknownRefs == nullptr || result == nullptr)) return 0;
    if (nKnown > 0 && (knownRefs == nullptr || seed == nullptr)) return 0;
    const EntryScope scope(component);
    if (const int rc = computeJacobians(component); rc != kJacobianOk) {
        kernel::kernelMessage(kernel::kError, failureText(rc));
        return 0;
    }
    const UnitGroup& c = unitGroup(*component);
    const auto nx = static_cast<std::size_t>(c.jacobianNx);
    const auto ny = static_cast<std::size_t>(c.jacobianNy);
    for (std::size_t i = 0; i < nUnknown; ++i) {
        // Set before the reference is checked, so a refused unknown leaves 0 in its place.
        result[i] = 0;
        const unsigned int unknown = unknownRefs[i];
        const int rowKind = categoryOf(unknown);
        const auto row = static_cast<std::size_t>(indexOf(unknown));
        const bool rowOk = (rowKind == kRefDerivative && row < nx) ||
                           (rowKind == kRefOutput && row < ny);
        if (!rowOk) {
            refuseReference(unknown);
            return 0;
        }
        double sum = 0;
        for (std::size_t j = 0; j < nKnown; ++j) {
            const unsigned int known = knownRefs[j];
            const int columnKind = categoryOf(known);
            const auto column = static_cast<std::size_t>(indexOf(known));
            const bool columnOk =
                (columnKind == kRefState && column < nx) ||
                (columnKind == kRefInput && column < static_cast<std::size_t>(c.jacobianNu));
            if (!columnOk) {
                // The sum over the knowns before the refused one is stored, so this result is
                // incomplete and the return value 0 has to be heeded.
                result[i] = sum;
                refuseReference(known);
                return 0;
            }
            const bool state = columnKind == kRefState;
            double m = 0;
            if (rowKind == kRefDerivative)
                m = state ? c.jacobianA[row + nx * column] : c.jacobianB[row + nx * column];
            else
                m = state ? c.jacobianC[row + ny * column] : c.jacobianD[row + ny * column];
            sum += m * seed[j];
        }
        result[i] = sum;
    }
    return 1;
}

namespace {

// An input of the model: category 5, an index below the number of inputs
// and no bits besides the category and the index.
bool isInput(const KernelState& s, unsigned int ref) {
    // The top four bits have to be tested here because categoryOf ignores them: 0x15000000 also
    // has category 5 but is no input reference.
    return (ref >> 28) == 0 && categoryOf(ref) == kRefInput &&
           static_cast<std::size_t>(indexOf(ref)) < count(s.sizes.nu);
}

}  // namespace

void storeInputDerivative(KernelState* component, int order, int input, double value) {
    // An order outside the range is ignored without a message, in contrast to
    // SetRealInputDerivatives, which reports it.
    if (component == nullptr || order < 1 || order > kMaxInputDerivativeOrder) return;
    (void)kernel::keepInputDerivative(*component, order, input, value);
}

void freeInputDerivatives(KernelState* component) {
    if (component != nullptr) kernel::releaseInputDerivatives(*component);
}

// Goes on after a bad entry: the good ones are stored whatever their position, and the return
// value is 0 when at least one was refused. A caller cannot tell from the result which ones were
// kept; the messages name them.
int SetRealInputDerivatives(KernelState* component, const unsigned int* refs, std::size_t n,
                            const int* orders, const double* values) {
    if (component == nullptr) return 0;
    if (n > 0 && (refs == nullptr || orders == nullptr || values == nullptr)) return 0;
    const EntryScope scope(component);
    // An entry that cannot be stored fails the call: the host must not take
    // it for given, so its reason is an error.
    int result = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned int ref = refs[i];
        const int order = orders[i];
        // The order is tested before the reference, so an entry with both wrong is reported for
        // its order only.
        if (order <= 0) {
            kernel::kernelMessage(
                kernel::kError,
                base::formatC("SetRealInputDerivatives: order of #r%u# is %d which is less "
                                "than 1, no input derivaive will be set for this variable",
                                ref, order)
                    .c_str());
        } else if (order > kMaxInputDerivativeOrder) {
            kernel::kernelMessage(
                kernel::kError,
                base::formatC("SetRealInputDerivatives: max order is %d order of #r%u# is %d "
                                "which is more than 12, no input derivaive will be set for this "
                                "variable",
                                kMaxInputDerivativeOrder, ref, order)
                    .c_str());
        } else if (!isInput(*component, ref)) {
            kernel::kernelMessage(
                kernel::kError,
                base::formatC("SetRealInputDerivatives: variable #r%u# is not an input, no "
                                "input derivaive will be set for this variable",
                                ref)
                    .c_str());
        } else if (kernel::keepInputDerivative(*component, order, indexOf(ref), values[i])) {
            // Skips the line at the end of the loop that marks the call as failed; the branches
            // with a message fall through to it.
            continue;
        } else {
            kernel::kernelMessage(kernel::kError,
                                  base::formatC("SetRealInputDerivatives: out of memory for the "
                                                "derivatives of #r%u#",
                                                ref)
                                      .c_str());
        }
        result = 0;
    }
    return result;
}

// The derivative is the change since the outputs kept in previousOutputs, divided by the time
// since then: 1.0 at time 2.0 and 1.5 at time 2.25 give 0.5 / 0.25 = 2.
int GetRealOtuputDerivatives(KernelState* component, const unsigned int* refs, std::size_t n,
                             const int* orders, double* values) {
    if (component == nullptr) return 0;
    if (n > 0 && (refs == nullptr || orders == nullptr || values == nullptr)) return 0;
    const EntryScope scope(component);
    KernelState& s = *component;
    const kernel::HostExchangeGroup& c = s.exchange;
    const double dt = s.experiment.time - c.previousOutputsTime;
    const std::span<const double> y = kernel::storageDoubles(s.layout.current.y);
    // The smaller of the model's count and the stored length, so an index below ny can be read
    // from y.
    const std::size_t ny = std::min(count(s.sizes.ny), y.size());
    // An entry that cannot be given fails the call: its value is not set.
    int result = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned int ref = refs[i];
        if (orders[i] != 1) {
            result = 0;
            kernel::kernelMessage(
                kernel::kError,
                base::formatC("GetRealOtuputDerivatives: order of #r%u# is %d. Only Order 1 is "
                                "suported for output derivatives, no otuput derivaive will be "
                                "set for this variable",
                                ref, orders[i])
                    .c_str());
            continue;
        }
        if (categoryOf(ref) != kRefOutput) {
            // A reference of another category gets 0 and does not fail the call, whereas a wrong
            // order or an output index out of range does.
            values[i] = 0;
            continue;
        }
        const auto index = static_cast<std::size_t>(indexOf(ref));
        if (index >= ny) {
            kernel::kernelMessage(
                kernel::kError,
                base::formatC("GetRealOtuputDerivatives: valuereference #r%u# is not valid. "
                                "Ignoring",
                                ref)
                    .c_str());
            result = 0;
            continue;
        }
        // Before the time has moved on from the kept outputs, dt is 0 and there is no quotient to
        // form.
        if (std::fabs(dt) < kShortestInterval) {
            values[i] = 0;
            continue;
        }
        // An output without a kept value counts as 0 before, so its quotient is its whole present
        // value over dt.
        const double previous = index < c.previousOutputs.size() ? c.previousOutputs[index] : 0.0;
        values[i] = (y[index] - previous) / dt;
    }
    return result;
}

}  // namespace fmu
