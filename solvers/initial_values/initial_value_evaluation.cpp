// Model evaluation for the initial-value calculation and the linearization:
// derivatives, outputs and auxiliaries at a point, the start handling of a
// terminate request, indicators and the events they reveal, and the analytic
// Jacobian as one matrix.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "base/one_based.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/next_event.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/messages/messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "solvers/initial_values/initial_value_calculation.h"
#include "solvers/initial_values/initial_value_calculation_impl.h"

namespace solvers {
namespace detail {

namespace {

// Evaluates the model through the kernel's router calls, working on the run's vectors as bounded
// views of kernel storage. ivcEvaluateTuners writes the record's tuners through their references
// and hands the run's vectors to ivcEvaluateModel, which computes derivatives, outputs and
// auxiliaries in that order. Events are found by comparing the signs of the indicators with saved
// ones, so ivcSaveIndicators has to run before ivcHandleEvents. Time, vectors and saved indicators
// are shared through the kernel state, so a call here changes the current run.
KernelVector doubles(std::int64_t index, long long count) {
    if (index == 0 || count <= 0) return {{}, index};
    const std::span<double> v = kernel::storageDoubles(index);
    return {v.first(std::min<std::size_t>(v.size(), static_cast<std::size_t>(count))), index};
}

std::span<int> ints(std::int64_t index, long long count) {
    if (index == 0 || count <= 0) return {};
    const std::span<int> v = kernel::storageInts(index);
    return v.first(std::min<std::size_t>(v.size(), static_cast<std::size_t>(count)));
}

}  // namespace

// Each span is cut to the smaller of its count and its storage, and one without storage is empty
// with null data. The indicator vectors have the allocated length, which can exceed the number in
// use, so loops over them go by currentIndicatorCount.
RunVectors runVectors() {
    kernel::KernelState& s = kernel::currentKernelState();
    const kernel::RunDimensions& d = s.sizes;
    const kernel::SignalLayout& l = s.layout;
    const kernel::ExperimentGroup& e = s.experiment;
    RunVectors v;
    if (s.storage.realParameters != kernel::kNoParameterVector)
        v.parameters = doubles(s.storage.realParameters, s.signals.parameterCount);
    v.x = doubles(e.x, d.nx);
    v.xd = doubles(e.xd, d.nx);
    v.xScale = doubles(e.xScale, d.nx);
    v.u = doubles(l.current.u, d.nu);
    v.y = doubles(l.current.y, d.ny);
    v.w = doubles(l.current.w, d.nw);
    v.z = doubles(l.current.z, d.nzMax);
    v.previousZ = doubles(l.previous.z, d.nzMax);
    v.hcross = ints(l.JCROSS, d.nzMax);
    v.jroot = ints(l.JROOT, d.nzMax);
    return v;
}

double referenceValue(ValueReference reference) {
    if (reference == 0) return 0;
    const auto* p = static_cast<const double*>(kernel::storageElement(8, reference));
    // A reference that storage cannot resolve reads as 0 too, so a caller cannot tell it from a
    // real zero.
    return p != nullptr ? *p : 0;
}

void setReferenceValue(ValueReference reference, double value) {
    if (reference == 0) return;
    if (auto* p = static_cast<double*>(kernel::storageElement(8, reference))) *p = value;
}

}  // namespace detail

namespace {

using detail::kBlockOne;
using detail::RunVectors;
using detail::runVectors;
using kernel::KernelState;

using Router = void (*)(const int*, int*, double*, double*, double*, double*, double*, int*);

constexpr int kEventPriority = 50;
constexpr const char* kEvaluationError = "error when evaluating model.\n";

// Size of one part of the model's real work (DsblockParts); 0 without a model.
int partSize(int part) {
    const std::span<int> iw = kernel::storageInts(kernel::currentKernelState().storage.integerWork);
    // A part index beyond the work array and a negative entry both count as size 0.
    return iw.size() > static_cast<std::size_t>(part) ? std::max(iw[part], 0) : 0;
}

// One router call into out, which holds capacity values. The adapters copy
// the model's whole part (and F(1) := 0 for an empty derivative part), so a
// part that does not fit goes through scratch storage and only capacity
// values reach out; out null keeps nothing.
int evaluatePart(Router router, int part, int* request, double* x, double* xd, double* u,
                 double* out, int capacity) {
    KernelState& s = kernel::currentKernelState();
    // A part of 5 values with capacity 3 goes through scratch storage and its first 3 values are
    // copied; with capacity 5 or more the router writes straight into out.
    const int needed = std::max(partSize(part), part == kernel::part::kDerivatives ? 1 : 0);
    int ierr = 0;
    if (out != nullptr && needed <= capacity) {
        router(&kBlockOne, request, &s.experiment.time, x, xd, u, out, &ierr);
        return ierr;
    }
    std::vector<double> scratch(static_cast<std::size_t>(std::max(needed, 1)));
    router(&kBlockOne, request, &s.experiment.time, x, xd, u, scratch.data(), &ierr);
    // The copy is bounded by the real part size as well, so the zero written for an empty
    // derivative part does not reach out.
    if (out != nullptr)
        std::copy_n(scratch.begin(), std::min(std::max(capacity, 0), partSize(part)), out);
    return ierr;
}

// The derivatives of an ODE go into xd; the residuals of any other model form
// are no derivatives and must not replace the start derivatives.
int evaluateDerivatives(int* request, double* x, double* xd, double* u) {
    const KernelState& s = kernel::currentKernelState();
    // For the other forms the router still runs and its error code counts, but the values end in
    // scratch storage and xd stays as it was.
    const bool ode = s.dims.ftype == kernel::kFormOde;
    return evaluatePart(&kernel::dsblockDerivatives, kernel::part::kDerivatives, request, x, xd, u,
                        ode ? xd : nullptr, ode ? s.sizes.nx : 0);
}

bool continuing() {
    const int* flags = kernel::getRunFlagsBlock();
    return flags != nullptr && flags[kernel::runflag::kTrimming] != 0;
}

// The model's event routine at the current time, as the event step calls it:
// TEVENT both the current time on entry (kept by the driver afterwards),
// DIMNEW the current state and indicator counts, IPRIOR 50, INFO 0. Returns
// false when the routine asks for more states or indicators than the run has.
bool callEventRoutine(double* x, double* xd, double* u, double* z, int* jroot) {
    KernelState& s = kernel::currentKernelState();
    const kernel::RunDimensions& d = s.sizes;
    RunVectors v = runVectors();
    double* t = &s.experiment.time;
    kernel::aadsSetTimeEvent(*t, *t);
    double tevent[2] = {*t, *t};
    int request[kernel::request::kLength] = {};
    int kinds[kernel::kEventKinds] = {};
    // Read again after the call: the routine can overwrite these with the sizes it wants, and the
    // return statement compares them with the run's.
    int dimnew[2] = {d.NEQ, d.NG};
    int iprior = kEventPriority;
    int info = 0;
    int ierr = 0;
    // Without crossing directions or indicators the routine still gets the address of a real
    // variable instead of null.
    int noCrossing = 0;
    double noIndicator = 0;
    int* hcross = v.hcross.empty() ? &noCrossing : v.hcross.data();
    kernel::dsblockEvent(&kBlockOne, request, kinds, t, x, xd, u,
                         z != nullptr ? z : &noIndicator, jroot, tevent, hcross, dimnew, &iprior,
                         &info, &ierr);
    kernel::aadsSetTimeEvent(tevent[0], tevent[1]);
    return dimnew[0] <= d.NEQ && dimnew[1] <= d.NG;
}

// Root flags for NZ indicators: the run's own when they hold them.
struct RootFlags {
    // flags points at the run's flags or into own, so the object is used where it was built; a
    // copy would still point into the first object's vector.
    std::vector<int> own;
    int* flags = nullptr;
    explicit RootFlags(const RunVectors& v, int nz) {
        if (static_cast<int>(v.jroot.size()) >= nz && !v.jroot.empty()) {
            flags = v.jroot.data();
        } else {
            own.assign(static_cast<std::size_t>(std::max(nz, 1)), 0);
            flags = own.data();
        }
    }
};

int currentIndicatorCount(const RunVectors& v) {
    const int ng = kernel::currentKernelState().sizes.NG;
    // The smallest length bounds the access to both vectors: with NG = 5, 8 values in z and 4 in
    // previousZ the answer is 4.
    return std::max(0, std::min({ng, static_cast<int>(v.z.values.size()),
                                 static_cast<int>(v.previousZ.values.size())}));
}

}  // namespace

// Returns 0, or 1 after reporting a failure. A part with count 0 is skipped, so its output pointer
// may be null. A nonzero startFlag marks the starting point and switches on the terminate and
// event handling there.
int ivcEvaluateModel(double* x, double* u, double* xd, double* y, double* w, int startFlag) {
    const KernelState& s = kernel::currentKernelState();
    const kernel::RunDimensions& d = s.sizes;
    const bool continueFlag = continuing();
    int request[kernel::request::kLength] = {};

    if (d.NEQ > 0) {
        int code = evaluateDerivatives(request, x, xd, u);
        // The derivative call can end with an event code, and accepted ones count as success.
        // Outputs and auxiliaries have no such allowance: a nonzero code fails there.
        if (kernel::isAcceptedEventCode(code)) code = 0;
        if (startFlag != 0 && code == kernel::kModelTerminate) {
            // A continued run notes the request and drops it. Otherwise the code stays set, and
            // the check below turns it into a failure.
            if (continueFlag) {
                kernel::messageLine(
                    "Ignoring terminate at starting point and continuing simulating.");
                code = 0;
            } else {
                kernel::messageLine("Error: Terminate command at starting point.");
            }
        }
        if (code != 0) {
            kernel::kernelMessage(kernel::kError, kEvaluationError);
            return 1;
        }
    }
    if (d.ny > 0 && evaluatePart(&kernel::dsblockOutputs, kernel::part::kOutputs, request, x, xd,
                                 u, y, d.ny) != 0) {
        kernel::kernelMessage(kernel::kError, kEvaluationError);
        return 1;
    }
    if (d.nw > 0 && evaluatePart(&kernel::dsblockAuxiliary, kernel::part::kAuxiliaries, request,
                                 x, xd, u, w, d.nw) != 0) {
        kernel::kernelMessage(kernel::kError, kEvaluationError);
        return 1;
    }
    if (startFlag != 0 && continueFlag) {
        // Continuing from known values: the model takes its event at the start.
        const RunVectors v = runVectors();
        const RootFlags roots(v, std::max(d.NG, 0));
        // The flags can be the run's own and still hold roots found earlier, so they are cleared:
        // no crossing is behind this event.
        std::fill_n(roots.flags, std::max(d.NG, 0), 0);
        (void)callEventRoutine(x, xd, u, v.z.data(), roots.flags);
    }
    return 0;
}

// Returns 1 without a record, else the result of the evaluation. With startFlag 0 the run's change
// counter goes up before the tuners are written.
int ivcEvaluateTuners(int startFlag, InitialValueData* record) {
    if (record == nullptr) return 1;
    if (startFlag == 0) {
        if (int* flags = kernel::getRunFlagsBlock()) ++flags[kernel::runflag::kChangeCounter];
    }
    // The tuners must be in storage before the evaluation, which takes its point from there. A
    // tuner with reference 0 is skipped.
    for (int i = 0; i < record->nTuner && record->tunerReference != nullptr; ++i)
        detail::setReferenceValue(record->tunerReference[i], record->tuner[i]);
    const RunVectors v = runVectors();
    return ivcEvaluateModel(v.x.data(), v.u.data(), v.xd.data(), v.y.data(), v.w.data(),
                            startFlag);
}

// Sets the baseline for ivcHandleEvents: the indicators at the stored point. It neither writes
// tuners nor recomputes derivatives, so both must already be in storage.
int ivcSaveIndicators() {
    const RunVectors v = runVectors();
    int request[kernel::request::kLength] = {};
    const int code = evaluatePart(&kernel::dsblockIndicators, kernel::part::kIndicators, request,
                                  v.x.data(), v.xd.data(), v.u.data(), v.z.data(),
                                  static_cast<int>(v.z.values.size()));
    const int nz = currentIndicatorCount(v);
    std::copy_n(v.z.data(), nz, v.previousZ.data());
    return code;
}

// Evaluates the model at the record's tuners, compares the indicators with the saved ones and
// calls the event routine when one has crossed. A nonzero return is a failure. Through event,
// which may be null, the caller learns of a crossing, after which its solution has to be computed
// again.
int ivcHandleEvents(int* event, InitialValueData* record) {
    int scratchEvent = 0;
    int& found = event != nullptr ? *event : scratchEvent;
    found = 0;
    if (const int code = ivcEvaluateTuners(0, record); code != 0) return code;

    const RunVectors v = runVectors();
    int request[kernel::request::kLength] = {};
    if (const int code = evaluatePart(&kernel::dsblockIndicators, kernel::part::kIndicators,
                                      request, v.x.data(), v.xd.data(), v.u.data(), v.z.data(),
                                      static_cast<int>(v.z.values.size()));
        code != 0)
        return code;

    const int nz = currentIndicatorCount(v);
    const RootFlags roots(v, nz);
    for (int i = 0; i < nz; ++i) {
        const double z = v.z.values[static_cast<std::size_t>(i)];
        double& previous = v.previousZ.values[static_cast<std::size_t>(i)];
        roots.flags[i] = 0;
        // The product is negative just for a strict sign change; a zero on either side does not
        // count. From 2 to -0.5 it is -1 and the crossing ends negative, so directions 0 and 1
        // accept it and -1 ignores it.
        if (z * previous < 0) {
            // A crossing counts by its direction: 1 only one that ends
            // negative, -1 only one that ends positive, 0 both.
            const int h = static_cast<std::size_t>(i) < v.hcross.size()
                              ? v.hcross[static_cast<std::size_t>(i)]
                              : 0;
            if (h == 0 || (h == 1 && z < 0) || (h == -1 && z > 0)) {
                roots.flags[i] = 1;
                found = 1;
            }
        }
        // Stored whether or not the crossing counted, so the next comparison starts from this
        // point.
        previous = z;
    }
    if (found == 0) return 0;
    kernel::kernelMessage(kernel::kInfo, "Handling event during initialization\n");
    return callEventRoutine(v.x.data(), v.xd.data(), v.u.data(), v.z.data(), roots.flags) ? 0
                                                                                           : 1;
}

// Stricter than ivcEvaluateModel: an accepted event code from the derivatives is a failure here
// too. It computes no auxiliaries and has no start handling.
int evalDerivativesOutputs(double* x, double* u, double* xd, double* y) {
    const kernel::RunDimensions& d = kernel::currentKernelState().sizes;
    int request[kernel::request::kLength] = {};
    if ((d.NEQ > 0 && evaluateDerivatives(request, x, xd, u) != 0) ||
        (d.ny > 0 && evaluatePart(&kernel::dsblockOutputs, kernel::part::kOutputs, request, x, xd,
                                  u, y, d.ny) != 0)) {
        kernel::kernelMessage(kernel::kError, kEvaluationError);
        return 1;
    }
    return 0;
}

// Fills matrix, which must hold (nx + ny) * (nx + nu) elements, with A and B above C and D. With
// no equations (NEQ of 0) it returns 0 and leaves the matrix untouched.
int evalLinearSystemAnalytic(double* x, double* u, double* matrix, int nx, int nu, int ny) {
    KernelState& s = kernel::currentKernelState();
    if (s.sizes.NEQ <= 0) return 0;
    if (matrix == nullptr || nx < 0 || nu < 0 || ny < 0) return 1;
    const RunVectors v = runVectors();
    double* t = &s.experiment.time;
    int request[kernel::request::kLength] = {};
    double cj = 0;
    int ierr = 0;
    // Without inputs and outputs the result is A alone, so the router writes straight into matrix
    // and no scratch block is needed.
    if (nu == 0 && ny == 0) {
        kernel::dsblockJacobian(&kBlockOne, request, t, x, v.xd.data(), u, &cj, matrix, &nx,
                                nullptr, &nu, nullptr, &ny, nullptr, &ierr);
        return ierr != 0 ? 1 : 0;
    }

    const std::int64_t n = nx, m = nu, p = ny;
    // One block holds the four parts. For nx = 2, nu = 1 and ny = 1 it has 9 elements: A takes 0
    // to 3, B 4 and 5, C 6 and 7, and D 8.
    const std::int64_t size = (n + m) * (n + p);
    std::unique_ptr<double[]> scratch(new (std::nothrow) double[static_cast<std::size_t>(size)]());
    if (!scratch) return 1;
    double* a = scratch.get();
    double* b = a + n * n;
    double* c = b + n * m;
    double* dd = c + p * n;
    kernel::dsblockJacobian(&kBlockOne, request, t, x, v.xd.data(), u, &cj, a, &nx, b, &nu, c, &ny,
                            dd, &ierr);
    if (ierr != 0) return 1;

    const base::Mat1<const double> A(a, std::max<std::int64_t>(n, 1), n);
    const base::Mat1<const double> B(b, std::max<std::int64_t>(n, 1), m);
    const base::Mat1<const double> C(c, std::max<std::int64_t>(p, 1), n);
    const base::Mat1<const double> D(dd, std::max<std::int64_t>(p, 1), m);
    const base::Mat1<double> M(matrix, n + p, n + m);
    // The state columns, A above C: with nx = 2, C(1,1) goes to M(3,1).
    for (std::int64_t j = 1; j <= n; ++j) {
        for (std::int64_t i = 1; i <= n; ++i) M(i, j) = A(i, j);
        for (std::int64_t i = 1; i <= p; ++i) M(n + i, j) = C(i, j);
    }
    // The input columns, B above D: with nx = 2, B(1,1) goes to M(1,3) and D(1,1) to M(3,3).
    for (std::int64_t j = 1; j <= m; ++j) {
        for (std::int64_t i = 1; i <= n; ++i) M(i, n + j) = B(i, j);
        for (std::int64_t i = 1; i <= p; ++i) M(n + i, n + j) = D(i, j);
    }
    return 0;
}

}  // namespace solvers
